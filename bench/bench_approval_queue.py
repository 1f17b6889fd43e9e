"""The approval queue under many readers, on tmpfs (/dev/shm where there is one).

A project whose approval queue already holds 20,000 tickets is the starting point. Each
process resends payments whose tickets are in the queue (the same input, `clock_override`
included), each in a session of its own that already holds a chain line, so that neither a
session lock nor the chains folder's lock keeps the processes apart: every call reads and
parses the whole queue, answers "suspended" and appends nothing.

- 8 processes resending 40 actions each against 1 process resending the same 40 actions 8
  times, from the same queue: actions per second. Goal: at least 3 times.

    python bench/bench_approval_queue.py     # the figures
    pytest bench/bench_approval_queue.py     # the same, failing when a goal is missed
"""

import json
import os
import shutil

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
    then the tickets of the ACTIONS resent, and one session per process with a chain line."""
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
    return root


def resend(root, session, rounds):
    for _ in range(rounds):
        for n in range(ACTIONS):
            out = json.loads(_core.process(payment(session, n), root))
            assert out["status"] == "suspended", out


def throughput(root, processes, rounds):
    with open(queue_path(root), "rb") as f:
        before = f.read()
    took = seconds_in_processes(resend, [(root, f"w{k}", rounds) for k in range(processes)])
    with open(queue_path(root), "rb") as f:
        assert f.read() == before  # every ticket was found: nothing appended
    return processes * rounds * ACTIONS / took


def many_readers_ratio(root):
    one = throughput(root, 1, PROCESSES)
    eight = throughput(root, PROCESSES, 1)
    print(f"a queue of {TICKETS} tickets, {ACTIONS} actions resent; one process: {1e3 / one:.2f} ms a call")
    return speedup(f"1 process x {PROCESSES * ACTIONS} calls", one, f"{PROCESSES} processes x {ACTIONS} calls", eight,
                   "calls", 3)


def test_many_readers():
    base = memory_scratch("ozra-bench-queue-")
    try:
        assert goal_met(many_readers_ratio(make_project(base)) >= 3)
    finally:
        shutil.rmtree(base)


if __name__ == "__main__":
    base = memory_scratch("ozra-bench-queue-")
    try:
        many_readers_ratio(make_project(base))
    finally:
        shutil.rmtree(base)
