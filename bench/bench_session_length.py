"""What one `process` call costs as its session grows: time and bytes written per call in
sessions of 100, 1,000 and 20,000 links, side by side, on tmpfs (/dev/shm where there is one)
and on the project's disk (a folder beside this file's, BENCH_DISK to name another).

Each session's chain is written into a project with the cursor naming its last link
(bench_chain_index.py's write_session); one untimed call on each session makes its chain index. Then, in
rounds, the audit log is moved aside (so that its own cost, a check of the whole log on every
call, is the same for every session) and each session takes one allowed action in turn, in an
order that changes from call to call: the time of each call, and the bytes it wrote (`wchar` of
/proc/self/io, every write system call counted). The figure of a session is the best round's
mean time, and the mean bytes over all calls. Then one more call on each session, in a process
of its own, gives how far a call raises the process's resident memory at its peak, reported:
what a call holds of its session's index.

Goals, for this build, on each file system: a call in the session of 20,000 links takes at
most 1.3 times one in the session of 100, and writes at most 2 times its bytes.

The build before, when OZRA_BENCH_PREVIOUS names its interpreter (a venv with the earlier
wheel installed), is measured in the same run on copies of the same projects, one process per
build and file system (bench_previous_build.py), and printed beside this build's figures; its
figures are not held to the goals.

    OZRA_BENCH_PREVIOUS=/path/to/venv/bin/python python bench/bench_session_length.py
    pytest bench/bench_session_length.py   # failing when a goal is missed
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from bench_chain_index import ALLOW, IDENTITY_SEED, write_session
from ozra import _core
from short_mode import goal_met, sized

BENCH = pathlib.Path(__file__).resolve().parent

LENGTHS = sized((100, 1_000, 20_000), (3, 6, 12))
CALLS, ROUNDS = sized((20, 5), (2, 1))
TIME_GOAL, BYTES_GOAL = 1.3, 2.0

# Run by each build's interpreter on its own copy of a template: the figures, as JSON.
MEASURE = """
import json, sys
sys.path.insert(0, sys.argv[1])
import bench_session_length
print(json.dumps(bench_session_length.measure(sys.argv[2])))
"""
# Run by each build's interpreter in a process of its own, once the session's index is made:
# how far one call raised the process's resident memory at its peak (VmHWM, reset just before
# the call, against VmRSS then; KiB), after a first call in a session of its own (what any first
# call loads).
PEAK = """
import json, sys
from ozra import _core
def status(name):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(name + ":"))
action = json.loads(sys.argv[1])
_core.process(json.dumps({**action, "session_id": action["session_id"] + "-warm-up"}).encode(), sys.argv[2])
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
_core.process(sys.argv[1].encode(), sys.argv[2])
print(status("VmHWM") - before)
"""


def session(length):
    return f"links-{length}"


def chains_folder(root):
    return os.path.join(root, "ozra-local-data", "chains")


def action(session_id, n):
    return json.dumps({"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct",
                       "reclassify": False, "session_id": session_id, "fields": {"n": n}}).encode()


def make_template(base):
    """A project with its keys, its policy and one session of each length, without indexes."""
    root = os.path.join(base, "template")
    os.makedirs(chains_folder(root))
    with open(os.path.join(root, "ozra-local-data", "identity.key"), "wb") as f:
        f.write(IDENTITY_SEED)
    with open(os.path.join(root, "ozra.toml"), "w") as f:
        f.write(ALLOW)
    for length in LENGTHS:
        write_session(root, session(length), length)
    return root


def written():
    with open("/proc/self/io") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("wchar:"))


def measure(root):
    """Per session length: the best round's mean seconds per call and the mean bytes written per
    call, on the project at `root` (its sessions' indexes made by an untimed call first)."""
    sessions = {length: session(length) for length in LENGTHS}
    n = 0

    def call(length):
        nonlocal n
        n += 1
        out = json.loads(_core.process(action(sessions[length], n), root))
        assert out["status"] == "allowed", out

    for length in LENGTHS:
        call(length)
    audit = os.path.join(root, "ozra-local-data", "audit.jsonl")
    best = {length: float("inf") for length in LENGTHS}
    wrote = {length: 0 for length in LENGTHS}
    for round_ in range(ROUNDS):
        os.replace(audit, audit + f".{round_}")
        took = {length: 0.0 for length in LENGTHS}
        for k in range(CALLS):
            order = LENGTHS[k % len(LENGTHS):] + LENGTHS[:k % len(LENGTHS)]
            for length in (order if k % 2 else order[::-1]):
                before, start = written(), time.perf_counter()
                call(length)
                took[length] += time.perf_counter() - start
                wrote[length] += written() - before
        for length in LENGTHS:
            best[length] = min(best[length], took[length] / CALLS)
    return {str(length): [best[length], wrote[length] / (CALLS * ROUNDS)] for length in LENGTHS}


def run_in(python, *arguments):
    """The last line `python` printed running the arguments."""
    run = subprocess.run([python, "-c", *arguments], capture_output=True, text=True,
                         env={**os.environ, "PYTHONPATH": ""})
    if run.returncode != 0:
        raise RuntimeError(f"{python} failed:\n{run.stderr}")
    return run.stdout.splitlines()[-1]


def measure_in(python, template, base, name):
    """`measure` run by `python` on a copy of the template, then the peak memory of one more
    call on each session: per session length, seconds and bytes per call and KiB."""
    root = os.path.join(base, name)
    shutil.copytree(template, root)
    try:
        figures = json.loads(run_in(python, MEASURE, str(BENCH), root))
        return {int(length): [*figures[length], int(run_in(python, PEAK, action(session(int(length)), -1).decode(),
                                                                root))]
                for length in figures}
    finally:
        shutil.rmtree(root, ignore_errors=True)


def file_systems():
    disk = os.environ.get("BENCH_DISK") or str(BENCH.parent / "build")
    os.makedirs(disk, exist_ok=True)
    out = [("disk", disk)]
    if os.path.isdir("/dev/shm"):
        out.insert(0, ("tmpfs", "/dev/shm"))
    return out


def main():
    previous = os.environ.get("OZRA_BENCH_PREVIOUS")
    builds = {"this build": sys.executable}
    if previous:
        builds["build before"] = previous
    met = True
    for fs, folder in file_systems():
        base = tempfile.mkdtemp(prefix="ozra-bench-length-", dir=folder)
        try:
            template = make_template(base)
            figures = {name: measure_in(python, template, base, name.replace(" ", "-"))
                       for name, python in builds.items()}
        finally:
            shutil.rmtree(base, ignore_errors=True)
        print(f"process, one allowed action a call, on {fs} ({folder}):")
        print(f"{'links':>8}" + "".join(f"   {name + ': time':>22} {'bytes':>18} {'peak':>9}" for name in builds))
        for length in LENGTHS:
            cells = ""
            for name in builds:
                seconds, size, peak = figures[name][length]
                first_seconds, first_size, _ = figures[name][LENGTHS[0]]
                cells += (f"   {seconds * 1e3:9.3f} ms ({seconds / first_seconds:5.2f}x)"
                          f" {size:10,.0f} ({size / first_size:5.2f}x) {peak:6,} KiB")
            print(f"{length:>8,}{cells}")
        ours = figures["this build"]
        time_ratio = ours[LENGTHS[-1]][0] / ours[LENGTHS[0]][0]
        bytes_ratio = ours[LENGTHS[-1]][1] / ours[LENGTHS[0]][1]
        fs_met = time_ratio <= TIME_GOAL and bytes_ratio <= BYTES_GOAL
        print(f"this build, {LENGTHS[-1]:,} links against {LENGTHS[0]:,}: time {time_ratio:.3f}x "
              f"(goal <= {TIME_GOAL}), bytes {bytes_ratio:.3f}x (goal <= {BYTES_GOAL})  "
              f"{'met' if fs_met else 'NOT met'}")
        met = met and fs_met
    if not previous:
        print("(no OZRA_BENCH_PREVIOUS: this build alone)")
    return met


def test_session_length_goal():
    assert goal_met(main())


if __name__ == "__main__":
    sys.exit(0 if goal_met(main()) else 1)
