"""The first action of a fresh session, and an action in a long session, against the build
before (bench_sessions.py times both in one process, on tmpfs where there is one).

The build before is another Python that imports its own module: OZRA_BENCH_PREVIOUS names
that interpreter (a venv with the earlier wheel installed); without it, this one stands in for
both, and the goal is not checked. Each round times both builds, one process
each, one after the other (the order alternating between rounds), so that both meet the
machine alike. Goal: for each figure, this build's best time over the build before's best is
at most 1.05 (each is already the best of bench_sessions' rounds; a process's times vary by
several per cent from one process to the next, so the best of several processes is the
figure). The median over the rounds of the paired ratio is printed beside it.

    OZRA_BENCH_PREVIOUS=/path/to/venv/bin/python python bench/bench_previous_build.py
    OZRA_BENCH_PREVIOUS=/path/to/venv/bin/python pytest bench/bench_previous_build.py
"""

import json
import os
import pathlib
import statistics
import subprocess
import sys

from short_mode import goal_met, sized

GOAL = 1.05
ROUNDS = sized(10, 1)
FIGURES = ("a first action (fresh session)", "an action in a long session")
BENCH = pathlib.Path(__file__).resolve().parent

# Run by each build's interpreter: bench_sessions' two times, as JSON.
TIMES = """
import json, shutil, sys
sys.path.insert(0, sys.argv[1])
import bench_sessions
base = bench_sessions.scratch()
try:
    print(json.dumps(bench_sessions.first_action_times(base)))
finally:
    shutil.rmtree(base)
"""


def times(python):
    run = subprocess.run([python, "-c", TIMES, str(BENCH)], capture_output=True, text=True, check=True,
                         env={**os.environ, "PYTHONPATH": ""})
    return json.loads(run.stdout.splitlines()[-1])


def main():
    previous = os.environ.get("OZRA_BENCH_PREVIOUS") or sys.executable
    builds = {"this build": sys.executable, "the build before": previous}
    taken = {name: [] for name in builds}
    for round_ in range(ROUNDS):
        for name in (list(builds) if round_ % 2 == 0 else list(builds)[::-1]):
            taken[name].append(times(builds[name]))
    met = True
    width = max(len(figure) for figure in FIGURES)
    print(f"{'':<{width}}   this build   build before   best ratio (goal <= {GOAL})   median ratio")
    for k, figure in enumerate(FIGURES):
        ours = [t[k] for t in taken["this build"]]
        theirs = [t[k] for t in taken["the build before"]]
        ratio = min(ours) / min(theirs)
        met = met and ratio <= GOAL
        print(f"{figure:<{width}}   {min(ours) * 1e6:7.1f} us   {min(theirs) * 1e6:9.1f} us   {ratio:10.3f}  "
              f"{'met' if ratio <= GOAL else 'NOT met':<7}           "
              f"{statistics.median(a / b for a, b in zip(ours, theirs)):6.3f}")
    if previous == sys.executable:
        print("(no OZRA_BENCH_PREVIOUS: this build against itself, the goal not checked)")
        return True
    return met


def test_previous_build_goal():
    assert goal_met(main())


if __name__ == "__main__":
    main()
