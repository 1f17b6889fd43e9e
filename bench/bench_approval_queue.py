"""The approval queue under many readers, on tmpfs (/dev/shm where there is one).

A project whose approval queue already holds 20,000 tickets is the starting point. Each
process resends payments whose tickets are in the queue (the same input, `clock_override`
included), in sessions of its own: every call reads and parses the whole queue, answers
"suspended" and appends nothing. 8 processes resending 40 actions each against 1 process
resending the same 40 actions 8 times, from the same queue: actions per second, in three
kinds of session. Goal: at least 3 times, for each.

- chained: each process in a session that already holds a chain line;
- first: each process in the session it first sent an action in, which holds no chain line
  (a suspended answer chains nothing);
- fresh: each resend in a session of its own, its first call (as a host that parks each
  action in a new session has it).

    python bench/bench_approval_queue.py     # the figures
    pytest bench/bench_approval_queue.py     # the same, failing when a goal is missed
"""

import json
import os
import shutil

import pytest

from ozra import _core
from short_mode import goal_met, sized
from timing import memory_scratch, seconds_in_processes, speedup

TICKETS = sized(20_000, 200)
ACTIONS = sized(40, 4)  # distinct actions resent, their tickets queued
PROCESSES = 8
ASKED_AT = "2025-05-06T07:08:09Z"
ALLOW_TOOLS = ("[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
               "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")


def payment(session, n):
    """No rule matches a payment: a human decides, so it waits in the queue."""
    return json.dumps({"verb": "payment", "tool_name": "pay", "workflow": "payouts", "account": "acct",
                       "session_id": session, "clock_override": ASKED_AT,
                       "fields": {"amount": "180.00", "currency": "EUR", "payee": f"Hotel Douro, booking {n}"}}).encode()


def search(session):
    return json.dumps({"verb": "tool_call", "tool_name": "search", "workflow": "payouts", "account": "acct",
                       "session_id": session, "fields": {"q": "weather"}}).encode()


def queue_path(root):
    return os.path.join(root, "ozra-local-data", "approvals.jsonl")


def make_project(base):
    """TICKETS tickets of other actions (pending and resolved, as a queue in use holds them),
    then the tickets of the ACTIONS resent; for each process one session with a chain line
    and one that was sent only a suspended action."""
    root = os.path.join(base, "project")
    os.makedirs(os.path.join(root, "ozra-local-data"))
    with open(os.path.join(root, "key.seed"), "wb") as f:
        f.write(bytes(range(32)))
    with open(os.path.join(root, "ozra.toml"), "w") as f:
        f.write(ALLOW_TOOLS)
    lines = []
    for n in range(TICKETS):
        ticket = {"action_hash": f"{n:064x}", "workflow": "payouts", "account": "acct",
                  "rule_id": "policy.default.deny_unknown", "enqueued_at": "2025-05-06T07:08:09Z",
                  "status": {"state": "pending"}}
        if n % 2:
            ticket["status"] = {"state": "resolved", "decision": {
                "decision": "rejected", "approver_identity": "finance", "reason": "over budget",
                "decided_at": "2025-05-06T08:00:00Z"}}
        lines.append(json.dumps(ticket, separators=(",", ":")))
    with open(queue_path(root), "w") as f:
        f.write("\n".join(lines) + "\n")
    for n in range(ACTIONS):
        assert json.loads(_core.process(payment("setup", n), root))["status"] == "suspended"
    for k in range(PROCESSES):
        assert json.loads(_core.process(search(f"w{k}"), root))["status"] == "allowed"
        assert json.loads(_core.process(payment(f"first-{k}", 0), root))["status"] == "suspended"
    return root


SESSIONS = ("chained", "first", "fresh")


def session_name(kind, run, k, round_, n):
    """The session process `k` of the run `run` resends action `n` of round `round_` in."""
    if kind == "chained":
        return f"w{k}"
    if kind == "first":
        return f"first-{k}"
    return f"fresh-{run}-{k}-{round_}-{n}"


def resend(root, kind, run, k, rounds):
    for round_ in range(rounds):
        for n in range(ACTIONS):
            out = json.loads(_core.process(payment(session_name(kind, run, k, round_, n), n), root))
            assert out["status"] == "suspended", out


def throughput(root, kind, processes, rounds):
    with open(queue_path(root), "rb") as f:
        before = f.read()
    took = seconds_in_processes(resend, [(root, kind, processes, k, rounds) for k in range(processes)])
    with open(queue_path(root), "rb") as f:
        assert f.read() == before  # every ticket was found: nothing appended
    return processes * rounds * ACTIONS / took


def many_readers_ratio(root, kind="chained"):
    """1 process against 8 resending in sessions of `kind`; the two throughputs and their ratio."""
    one = throughput(root, kind, 1, PROCESSES)
    eight = throughput(root, kind, PROCESSES, 1)
    print(f"a queue of {TICKETS} tickets, {ACTIONS} actions resent in {kind} sessions; "
          f"one process: {1e3 / one:.2f} ms a call")
    ratio = speedup(f"1 process x {PROCESSES * ACTIONS} calls", one, f"{PROCESSES} processes x {ACTIONS} calls",
                    eight, "calls", 3)
    return one, eight, ratio


def scratch():
    return memory_scratch("ozra-bench-queue-")


@pytest.mark.parametrize("kind", SESSIONS)
def test_many_readers(kind):
    base = scratch()
    try:
        assert goal_met(many_readers_ratio(make_project(base), kind)[2] >= 3)
    finally:
        shutil.rmtree(base)


if __name__ == "__main__":
    base = scratch()
    try:
        root = make_project(base)
        for kind in SESSIONS:
            many_readers_ratio(root, kind)
    finally:
        shutil.rmtree(base)
