"""Calls whose input grows with a project's history, at 100,000 links or receipts.

- process_read_chain_head on a session chain of 100,000 links (suspended and denied
  links as the lifecycle writes them, about 1.3 KB each; the links repeat two real ones
  with their seq changed: the head is read, not verified), its cursor naming the last one. Goals: the peak memory of a
  child process during the call, above its resident memory once the module is imported,
  within 16 MiB; the time within 0.5 times json.loads of every line of the file (the
  lines already in memory).
- build_compliance_report on 100,000 signed receipts of about 1.5 KB (1,000 distinct
  receipts, each given 100 times: every line is read and verified all the same). Goal: the
  peak memory of a child process during the call, above its resident memory before the
  text existed (so the text itself counts), within 1.2 times the text's length.

Peak memory is the kernel's high-water mark of the child (VmHWM), reset just before the
call where the system allows it (/proc/self/clear_refs), else the child's ru_maxrss; a
child is used because the module's memory is native and invisible to tracemalloc.

    python bench/bench_history.py     # the figures and ratios, one run
    pytest bench/bench_history.py     # the same, failing when a goal is missed
"""

import json
import os
import subprocess
import sys
import tempfile

import blake3

from bench_evidence_bundle import receipts_jsonl
from ozra import _core
from short_mode import goal_met, sized
from timing import best

LINKS = sized(100_000, 50)
RECEIPTS = sized(100_000, 20)
DISTINCT_RECEIPTS = sized(1_000, 10)
HEAD_MEMORY_GOAL_MIB = 16
HEAD_TIME_GOAL = 0.5
REPORT_MEMORY_GOAL = 1.2
SESSION = "bench-session"
ACTION = {"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct", "reclassify": False,
          "fields": {"n": 1}}

# Run in a child: prints the resident memory (KiB) before the input exists, just before the
# call and at the call's peak. argv: the call ("head" or "report") and its arguments.
CHILD = r"""
import resource, sys
from ozra import _core

def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key + ":"))

def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False

def peak(reset):
    return status("VmHWM") if reset else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

kind = sys.argv[1]
before_input = status("VmRSS")
if kind == "head":
    call = lambda: _core.process_read_chain_head(sys.argv[2], sys.argv[3])
else:
    with open(sys.argv[2], encoding="utf-8") as f:
        text = f.read()
    call = lambda: _core.build_compliance_report(text)
reset = reset_peak()
before_call = status("VmRSS")
result = call()
print(before_input, before_call, peak(reset), "hwm" if reset else "maxrss", len(result or ""))
"""


def child_memory(*args):
    """(KiB before the input, KiB before the call, KiB at the peak, how the peak was read)."""
    out = subprocess.run([sys.executable, "-c", CHILD, *args], check=True, capture_output=True, text=True).stdout
    before_input, before_call, peak, how, _ = out.split()
    return int(before_input), int(before_call), int(peak), how


def chain_project(base):
    """A project whose session chain holds LINKS links; gives (root, chain path)."""
    root = os.path.join(base, "project")
    data = os.path.join(root, "ozra-local-data")
    os.makedirs(data)
    for name, seed_byte in (("identity.key", 7), ("decision.key", 9)):
        with open(os.path.join(data, name), "wb") as f:
            f.write(bytes([seed_byte]) * 32)
    _core.process_suspend(json.dumps(ACTION).encode(), root, SESSION, "2d", "2099-01-01T00:00:00Z", "deny", "none", b"")
    _core.process_append_decision(root, SESSION, "denied")
    path = os.path.join(data, "chains", blake3.blake3(SESSION.encode()).hexdigest() + ".jsonl")
    with open(path, "rb") as f:
        suspended, denied = f.read().splitlines()
    assert b'"seq":0' not in denied and b'"seq":1' in denied
    with open(path, "wb") as f:
        for n in range(LINKS):
            link = suspended.replace(b'"seq":0', b'"seq":%d' % n) if n % 2 == 0 else denied.replace(
                b'"seq":1', b'"seq":%d' % n)
            f.write(link + b"\n")
    last = json.loads(link)["content"]
    with open(os.path.splitext(path)[0] + ".json", "w") as f:  # the cursor
        json.dump({"session_id": SESSION, "last_seq": last["seq"],
                   "last_hash": _core.link_hash(json.dumps(last).encode())}, f, indent=2)
    return root, path


def report(label, value, goal, unit=""):
    print(f"{label:<58}: {value:8.3f}{unit}  (goal <= {goal}{unit})  {'met' if value <= goal else 'NOT met'}")
    return value <= goal


def chain_head_goals(base):
    root, path = chain_project(base)
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        lines = f.read().splitlines()
    expected = "denied" if LINKS % 2 == 0 else "suspended"
    assert _core.process_read_chain_head(root, SESSION) == expected

    def loads_every_line():
        for line in lines:
            json.loads(line)

    ours, bare = float("inf"), float("inf")
    for _ in range(3):  # interleaved, so that a change of load falls on both
        ours = min(ours, best(lambda: _core.process_read_chain_head(root, SESSION), 1))
        bare = min(bare, best(loads_every_line, 1))
    del lines
    _, before_call, peak, how = child_memory("head", root, SESSION)
    print(f"process_read_chain_head, {LINKS} links, {size / 2**20:.1f} MiB file")
    print(f"  read chain head {ours * 1e3:8.1f} ms, json.loads of every line {bare * 1e3:8.1f} ms")
    met = [report("  peak memory above the imported module (MiB)", (peak - before_call) / 1024,
                  HEAD_MEMORY_GOAL_MIB)]
    met.append(report("  time / json.loads of every line", ours / bare, HEAD_TIME_GOAL))
    print(f"  (peak read from {how})")
    return all(met)


def compliance_goals(base):
    distinct = receipts_jsonl(DISTINCT_RECEIPTS)
    path = os.path.join(base, "receipts.jsonl")
    with open(path, "w", encoding="utf-8") as f:
        for _ in range(RECEIPTS // DISTINCT_RECEIPTS):
            f.write(distinct)
    size = os.path.getsize(path)
    before_input, before_call, peak, how = child_memory("report", path)
    print(f"build_compliance_report, {RECEIPTS} receipts, {size / 2**20:.1f} MiB of text")
    print(f"  during the call, above the memory before it: {(peak - before_call) * 1024 / size:.3f} x the text")
    met = report("  peak memory with the text, above the imported module / text", (peak - before_input) * 1024 / size,
                 REPORT_MEMORY_GOAL, "x")
    print(f"  (peak read from {how})")
    return met


def main():
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as base:
        return all([chain_head_goals(base), compliance_goals(base)])


def test_history_goals():
    assert goal_met(main())


if __name__ == "__main__":
    main()
