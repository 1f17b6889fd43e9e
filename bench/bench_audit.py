"""The audit log under a long history and many writers, on tmpfs (/dev/shm where there is one).

A project whose audit log already holds 50,000 hash-chained lines is the starting point.

- Opening the log, per line: `process` on that project minus `process` on the same project
  with an empty log, divided by the lines, against a Python check of one line (json.loads,
  rfc8785 and blake3: the entry hash recomputed and compared) timed in the same run.
  Goal: at most 0.03.
- Many writers: 8 processes recording 300 actions each (one session each) against 1 process
  recording 2,400, both from the same 50,000-line log: actions per second. Every process
  verifies the whole log at each call, under a shared lock. Goal: at least 3 times.

    python bench/bench_audit.py     # the figures
    pytest bench/bench_audit.py     # the same, failing when a goal is missed
"""

import json
import os
import shutil
import time

import blake3
import rfc8785

from ozra import _core
from short_mode import goal_met, sized
from timing import memory_scratch, seconds_in_processes, speedup

LINES = sized(50_000, 200)
# Actions recorded by one process, and by each of eight.
ONE_WRITER, EACH_OF_EIGHT = sized((2400, 300), (16, 2))
AUDIT_TAG = b"ozra-audit/v1\x00"
ALLOW = ("[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")


def action(session, n):
    return json.dumps({"verb": "tool_call", "tool_name": "search", "workflow": "wf", "account": "acct",
                       "session_id": session, "fields": {"n": n}}).encode()


def entry_hash(entry):
    body = {k: v for k, v in entry.items() if k != "entry_hash"}
    return blake3.blake3(AUDIT_TAG + rfc8785.dumps({"audit_entry": body})).hexdigest()


def python_check(line):
    entry = json.loads(line)
    assert entry_hash(entry) == entry["entry_hash"]


def make_project(base, name):
    root = os.path.join(base, name)
    os.makedirs(os.path.join(root, "ozra-local-data"))
    with open(os.path.join(root, "key.seed"), "wb") as f:
        f.write(bytes(range(32)))
    with open(os.path.join(root, "ozra.toml"), "w") as f:
        f.write(ALLOW)
    return root


def audit_path(root):
    return os.path.join(root, "ozra-local-data", "audit.jsonl")


def long_log(base):
    """LINES lines chained after the one a real `process` writes."""
    root = make_project(base, "seed")
    _core.process(action("seed", 0), root)
    with open(audit_path(root), "rb") as f:
        first = json.loads(f.read())
    lines = [json.dumps(first, separators=(",", ":")).encode()]
    prev = first["entry_hash"]
    for seq in range(1, LINES):
        entry = dict(first, seq=seq, prev_hash=prev)
        entry["entry_hash"] = prev = entry_hash(entry)
        lines.append(json.dumps(entry, separators=(",", ":")).encode())
    shutil.rmtree(root)
    return b"\n".join(lines) + b"\n", lines


def per_line_ratio(base, log, lines, rounds=sized(7, 1)):
    root = make_project(base, "open")
    grown, empty = float("inf"), float("inf")
    for n in range(rounds):
        with open(audit_path(root), "wb") as f:
            f.write(log)
        start = time.perf_counter()
        _core.process(action("open", 2 * n), root)  # each call its own action: a session takes one once
        grown = min(grown, time.perf_counter() - start)
        with open(audit_path(root), "wb") as f:
            f.write(b"")
        start = time.perf_counter()
        _core.process(action("open", 2 * n + 1), root)
        empty = min(empty, time.perf_counter() - start)
    ours = (grown - empty) / LINES
    sample = lines[:2000]
    python = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for line in sample:
            python_check(line)
        python = min(python, (time.perf_counter() - start) / len(sample))
    ratio = ours / python
    print(f"audit open per line       : {ours * 1e6:8.3f} us")
    print(f"python check per line     : {python * 1e6:8.3f} us")
    print(f"ratio                     : {ratio:8.3f}  (goal <= 0.03)  {'met' if ratio <= 0.03 else 'NOT met'}")
    return ratio


def record(root, session, count):
    for n in range(count):
        out = json.loads(_core.process(action(session, n), root))
        assert out["status"] == "allowed", out


def throughput(base, log, processes, per_process):
    root = make_project(base, f"writers-{processes}")
    with open(audit_path(root), "wb") as f:
        f.write(log)
    took = seconds_in_processes(record, [(root, f"s{k}", per_process) for k in range(processes)])
    with open(audit_path(root), "rb") as f:
        written = f.read().splitlines()
    assert len(written) == LINES + processes * per_process
    assert [json.loads(line)["seq"] for line in written[-3:]] == list(range(len(written) - 3, len(written)))
    shutil.rmtree(root)
    return processes * per_process / took


def many_writers_ratio(base, log):
    one = throughput(base, log, 1, ONE_WRITER)
    eight = throughput(base, log, 8, EACH_OF_EIGHT)
    return speedup(f"1 process x {ONE_WRITER} actions", one, f"8 processes x {EACH_OF_EIGHT} actions", eight,
                   "actions", 3)


def scratch():
    return memory_scratch("ozra-bench-audit-")


def test_audit_open_per_line():
    base = scratch()
    try:
        log, lines = long_log(base)
        assert goal_met(per_line_ratio(base, log, lines) <= 0.03)
    finally:
        shutil.rmtree(base)


def test_many_writers():
    base = scratch()
    try:
        log, _ = long_log(base)
        assert goal_met(many_writers_ratio(base, log) >= 3)
    finally:
        shutil.rmtree(base)


if __name__ == "__main__":
    base = scratch()
    try:
        log, lines = long_log(base)
        per_line_ratio(base, log, lines)
        many_writers_ratio(base, log)
    finally:
        shutil.rmtree(base)
