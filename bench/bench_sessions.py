"""Sessions under many processes, on tmpfs (/dev/shm where there is one): whether the calls
of one session wait for those of another.

- Allowed actions, 8 processes recording 200 each against 1 process recording 1,600, on one
  project: actions per second, each process in one long session ("long"), and each action
  in a session of its own, its first call ("fresh"). Goal: at least 3 times, for each.
- The cost of a first action: `process` of an allowed action in a fresh session against one
  in a session that holds 100 links and more (its chain index in place), in one process, the
  two timed call by call in turn on one project. Goal: at most 1.3 times.

Run as a script, it prints those figures and then the approval queue's three (resends on a
20,000-ticket queue in sessions that hold a chain line, in the session an action was first
sent in, which holds none, and in fresh sessions; bench_approval_queue.py), and the table of
all five ratios: the whole measure of the sessions' independence in one run.

    python bench/bench_sessions.py     # the figures
    pytest bench/bench_sessions.py     # the same, failing when a goal is missed
"""

import json
import os
import shutil
import time

import pytest

import bench_approval_queue
from bench_audit import action, make_project
from ozra import _core
from short_mode import goal_met, sized
from timing import memory_scratch, seconds_in_processes, speedup

PROCESSES = 8
EACH = sized(200, 3)  # actions recorded by each of the 8 processes; one process records 8 times as many
LONG_CHAIN = sized(100, 5)  # links of the long session of the first-action cost
CALLS, ROUNDS = sized((60, 15), (3, 1))
SESSIONS = ("long", "fresh")


def allow(root, session, n):
    out = json.loads(_core.process(action(session, n), root))
    assert out["status"] == "allowed", out
    assert out["receipt"]["content"]["seq"] == (0 if session.startswith("fresh") else n), out


def record(root, kind, k, count):
    for n in range(count):
        allow(root, f"fresh-{k}-{n}" if kind == "fresh" else f"long-{k}", n)


def throughput(base, kind, processes, per_process):
    root = make_project(base, f"{kind}-{processes}")
    took = seconds_in_processes(record, [(root, kind, k, per_process) for k in range(processes)])
    with open(os.path.join(root, "ozra-local-data", "audit.jsonl"), "rb") as f:
        assert f.read().count(b"\n") == processes * per_process
    shutil.rmtree(root)
    return processes * per_process / took


def many_sessions_ratio(base, kind):
    """1 process against 8 recording allowed actions in sessions of `kind`; the two throughputs
    and their ratio."""
    one = throughput(base, kind, 1, PROCESSES * EACH)
    eight = throughput(base, kind, PROCESSES, EACH)
    print(f"allowed actions in {kind} sessions; one process: {1e3 / one:.2f} ms a call")
    ratio = speedup(f"1 process x {PROCESSES * EACH} actions", one, f"{PROCESSES} processes x {EACH} actions",
                    eight, "actions", 3)
    return one, eight, ratio


def first_action_times(base):
    """The best mean time of a first action (fresh session) and of an action in a long session,
    timed one call each in turn, so that both meet the same audit log and the same load."""
    root = make_project(base, "first-action")
    for n in range(LONG_CHAIN):
        allow(root, "long", n)
    fresh, long = float("inf"), float("inf")
    seq = LONG_CHAIN
    for round_ in range(ROUNDS):
        took = {"fresh": 0.0, "long": 0.0}
        for n in range(CALLS):
            for kind in (("fresh", "long") if n % 2 else ("long", "fresh")):
                session, at = (f"fresh-{round_}-{n}", 0) if kind == "fresh" else ("long", seq)
                start = time.perf_counter()
                allow(root, session, at)
                took[kind] += time.perf_counter() - start
            seq += 1
        fresh, long = min(fresh, took["fresh"] / CALLS), min(long, took["long"] / CALLS)
    shutil.rmtree(root)
    return fresh, long


def first_action_ratio(base):
    """The first action's cost against an action in a long session (first_action_times)."""
    fresh, long = first_action_times(base)
    ratio = fresh / long
    labels = ("a first action (fresh session)", f"an action in a {LONG_CHAIN}-link session", "ratio")
    width = max(len(label) for label in labels)
    print(f"{labels[0]:<{width}} : {fresh * 1e6:8.1f} us")
    print(f"{labels[1]:<{width}} : {long * 1e6:8.1f} us")
    print(f"{labels[2]:<{width}} : {ratio:8.3f}  (goal <= 1.3)  {'met' if ratio <= 1.3 else 'NOT met'}")
    return ratio


def scratch():
    return memory_scratch("ozra-bench-sessions-")


@pytest.mark.parametrize("kind", SESSIONS)
def test_many_sessions(kind):
    base = scratch()
    try:
        assert goal_met(many_sessions_ratio(base, kind)[2] >= 3)
    finally:
        shutil.rmtree(base)


def test_first_action_cost():
    base = scratch()
    try:
        assert goal_met(first_action_ratio(base) <= 1.3)
    finally:
        shutil.rmtree(base)


def main():
    base = scratch()
    try:
        rows = []
        for kind in SESSIONS:
            rows.append((f"allowed actions, {kind} sessions", *many_sessions_ratio(base, kind)))
        cost = first_action_ratio(base)
        root = bench_approval_queue.make_project(base)
        for kind in bench_approval_queue.SESSIONS:
            rows.append((f"resends on a {bench_approval_queue.TICKETS}-ticket queue, {kind} sessions",
                         *bench_approval_queue.many_readers_ratio(root, kind)))
    finally:
        shutil.rmtree(base)
    width = max(len(row[0]) for row in rows)
    print()
    print(f"{'8 processes against 1':<{width}}   1 proc/s   8 procs/s   ratio (goal >= 3)")
    for label, one, eight, ratio in rows:
        print(f"{label:<{width}}   {one:8.1f}   {eight:9.1f}   {ratio:5.2f}  {'met' if ratio >= 3 else 'NOT met'}")
    print(f"{'first action / action in a long session':<{width}}   {cost:26.3f}  (goal <= 1.3)  "
          f"{'met' if cost <= 1.3 else 'NOT met'}")


if __name__ == "__main__":
    main()
