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

    python bench/bench_decision_keys.py   # the timings and the ratios
    pytest bench/bench_decision_keys.py   # the same, failing when the goal is missed
"""

import json
import os
import shutil
import statistics
import tempfile
import time

from ozra import _core
from short_mode import goal_met, sized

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


if __name__ == "__main__":
    main()
