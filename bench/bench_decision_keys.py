"""A decision in a project of many sessions against one in a project of a single session.

A writer that signs a decision refuses a decision key that any session of the project shows
in the operator's role, so each decision lists the chains folder and looks at every chain in
it: the length of each, and the keys it shows, from its chain index, or from what was read of
it before and kept beside the chains with its length, the bytes that read ended with and its
change time, so that a chain whose length and change time have not changed is not read again
(one whose change time moved, or was too recent to tell, has those final bytes read again;
the writer's own session is not looked at). The projects hold sessions parked by process_suspend (each chain
indexed by the writer that made it); the decision denies one of them. Timed in the same run.

- process_append_decision in a project of 1,000 sessions, each decision in a session not
  decided before: goal within 3x one in a project of one session (a new action parked in it
  before each round, untimed). The listing of the folder alone (four files a session) costs
  about as much as the decision in the project of one session. The decisions of a round are
  timed one right after the other, so that they meet the machine alike (how fast its disk
  syncs just then, what its caches hold), and the goal holds for the median over the rounds
  of their ratio; the best time of each is printed too.
- The same in a project of 5,000 sessions, printed beside it (no goal).
- A decision beside one other session whose keys the check takes from that session's chain
  index (what was kept of the chains removed before each decision): a session of 20,000 links
  with its index as its writers wrote it; and a session of 3 links whose index was put
  together by hand, every digest recomputed, to list keys of 4 MB, beside the same with its
  index removed: goal within 1.25x of it (such an index is not believed, and the chain is
  read instead). Each figure is the best of its rounds. With OZRA_BENCH_PREVIOUS naming the
  interpreter of the build before (a venv with its wheel installed), both builds are timed in
  the same run, one process each, one after the other (the order alternating between
  rounds), and printed side by side; the build before is not held to the goal.

    python bench/bench_decision_keys.py   # the timings and the ratios
    pytest bench/bench_decision_keys.py   # the same, failing when a goal is missed
"""

import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_chain_index import write_session
from ozra import _core
from short_mode import goal_met, sized

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from chain_index_support import craft_index, session_files  # noqa: E402

GOAL = 3.0
SESSIONS = sized(1000, 20)
MOST_SESSIONS = sized(5000, 40)
ROUNDS = sized(25, 2)
DECIDED_AT = "2026-01-01T00:00:00Z"


def action(n):
    return json.dumps({"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct",
                       "reclassify": False, "fields": {"n": n}}).encode()


def project(base, name):
    root = os.path.join(base, name)
    data = os.path.join(root, "ozra-local-data")
    os.makedirs(data)
    with open(os.path.join(data, "identity.key"), "wb") as f:
        f.write(bytes([7]) * 32)
    with open(os.path.join(data, "decision.key"), "wb") as f:
        f.write(bytes([9]) * 32)
    return root


def park(root, session, n):
    _core.process_suspend(action(n), root, session, "1h", "2099-01-01T00:00:00Z", "deny", "none", b"")


def decide(root, session):
    start = time.perf_counter()
    _core.process_append_decision(root, session, "denied", reason="ops: denied", decided_at=DECIDED_AT)
    return time.perf_counter() - start


BESIDE_GOAL = 1.25
BIG_LINKS = sized(20_000, 20)
BESIDE_ROUNDS = sized(5, 1)
BESIDE_PROCESSES = sized(3, 1)
BESIDE = ("beside 20,000 links, its index", "beside 3 links, keys of 4 MB", "beside 3 links, no index")
# Run by each build's interpreter: the decisions beside another session's index, as JSON.
BESIDE_RUN = """
import json, sys
sys.path.insert(0, sys.argv[1])
import bench_decision_keys
print(json.dumps(bench_decision_keys.beside_an_index()))
"""


def beside_an_index():
    """The best time of a decision beside a session whose keys the check takes from its index,
    for each of BESIDE (projects made here, the session's own index written by its writers)."""
    base = tempfile.mkdtemp(dir=os.environ.get("BENCH_DIR"))
    try:
        roots = []
        for name, links in zip(BESIDE, (BIG_LINKS, 3, 3)):
            root = project(base, str(len(roots)))
            os.makedirs(os.path.join(root, "ozra-local-data", "chains"))
            write_session(root, "other", links)
            park(root, "other", -1)  # the other session's index, written by its writer
            index = session_files(pathlib.Path(root), "other")["index"]
            if "4 MB" in name:
                craft_index(index, lambda put, commit: {
                    "keys": put({"key": "A" * (4 << 20), "previous": commit["keys"]}),
                    "key_count": commit["key_count"] + 1})
            elif "no index" in name:
                index.unlink()
            roots.append(root)
        best = [float("inf")] * len(roots)
        for n in range(BESIDE_ROUNDS):
            for k, root in enumerate(roots):
                park(root, f"d{n}", n)
                kept = os.path.join(root, "ozra-local-data", "chains", "operator-keys.index.json")
                if os.path.exists(kept):
                    os.unlink(kept)
                best[k] = min(best[k], decide(root, f"d{n}"))
        return best
    finally:
        shutil.rmtree(base, ignore_errors=True)


def beside_main():
    """The decisions beside another session's index, each build in processes of its own."""
    builds = {"this build": sys.executable}
    if os.environ.get("OZRA_BENCH_PREVIOUS"):
        builds["build before"] = os.environ["OZRA_BENCH_PREVIOUS"]
    best = {name: [float("inf")] * len(BESIDE) for name in builds}
    for round_ in range(BESIDE_PROCESSES):
        for name in (list(builds) if round_ % 2 == 0 else list(builds)[::-1]):
            run = subprocess.run([builds[name], "-c", BESIDE_RUN, str(pathlib.Path(__file__).resolve().parent)],
                                 capture_output=True, text=True, env={**os.environ, "PYTHONPATH": ""})
            if run.returncode != 0:
                raise RuntimeError(f"{builds[name]} failed:\n{run.stderr}")
            best[name] = [min(a, b) for a, b in zip(best[name], json.loads(run.stdout.splitlines()[-1]))]
    width = max(len(figure) for figure in BESIDE)
    print(f"{'decision':<{width}}" + "".join(f"   {name:>14}" for name in builds))
    for k, figure in enumerate(BESIDE):
        print(f"{figure:<{width}}" + "".join(f"   {best[name][k] * 1e3:11.3f} ms" for name in builds))
    ours = best["this build"]
    ratio = ours[1] / ours[2]
    print(f"this build, keys of 4 MB against no index: {ratio:.3f}x (goal <= {BESIDE_GOAL})  "
          f"{'met' if ratio <= BESIDE_GOAL else 'NOT met'}")
    return ratio <= BESIDE_GOAL


def main():
    base = tempfile.mkdtemp(dir=os.environ.get("BENCH_DIR"))
    try:
        alone = project(base, "one-session")
        park(alone, "s", 0)
        decide(alone, "s")  # the first call of the process opens what later calls reuse
        projects = []
        for count in (SESSIONS, MOST_SESSIONS):
            root = project(base, f"{count}-sessions")
            for n in range(count):
                park(root, f"s{n}", n)
            decide(root, "s0")  # the project's operator keys, read once and kept
            projects.append(root)
        # The projects as they stand once written out, not while the system still writes back
        # the files just made (a file being written back takes longer to look up).
        os.sync()
        time.sleep(1)
        one, spread = [], [[], []]
        for n in range(1, ROUNDS + 1):
            park(alone, "s", n)
            one.append(decide(alone, "s"))
            for times, root in zip(spread, projects):
                times.append(decide(root, f"s{n}"))
        ratios = [statistics.median(b / a for a, b in zip(one, times)) for times in spread]
        print(f"decision, 1 session             : {min(one) * 1e3:8.3f} ms at best")
        print(f"decision, {SESSIONS:>5} sessions       : {min(spread[0]) * 1e3:8.3f} ms at best  median ratio "
              f"{ratios[0]:6.3f}  (goal <= {GOAL})  {'met' if ratios[0] <= GOAL else 'NOT met'}")
        print(f"decision, {MOST_SESSIONS:>5} sessions       : {min(spread[1]) * 1e3:8.3f} ms at best  median ratio "
              f"{ratios[1]:6.3f}  (no goal)")
        return ratios[0] <= GOAL
    finally:
        shutil.rmtree(base, ignore_errors=True)


def test_decision_keys_goal():
    assert goal_met(main())


def test_beside_an_index_goal():
    assert goal_met(beside_main())


if __name__ == "__main__":
    main()
    beside_main()
