"""The guide's records of a fleet of processes: the instant rule as one step for all of them.

An action in flight takes an instant that no other action in flight in its session has with
the same tool and account; the guide's `record_in_flight` checks and records it in one step
(a file created only if no file has its name), so processes racing for one second each get a
second of their own. The roads after a crash that rest on it are in crash_roads.py.
"""
import multiprocessing
import pathlib
import queue

import guide_code

NAMESPACE: dict = {}
exec(compile(guide_code.functions("record_in_flight"), "docs/guide.md", "exec"), NAMESPACE)
record_in_flight = NAMESPACE["record_in_flight"]


def search(tool: str = "search", at: str | None = None) -> dict:
    action = {"verb": "tool_call", "tool_name": tool, "workflow": "wf", "account": "acct", "session_id": "fleet-session",
              "fields": {"q": "trains"}}
    if at is not None:
        action["clock_override"] = at
    return action


def reserve(project: pathlib.Path, start, answers, action: dict) -> None:
    """Records `action` in flight and holds the record: the instant it got goes to `answers`."""
    start.wait()
    sent, _ = record_in_flight(project, action)
    answers.put(sent["clock_override"])


def test_processes_racing_for_one_second_each_record_a_second_of_their_own(tmp_path: pathlib.Path) -> None:
    context = multiprocessing.get_context("fork")
    start, answers = context.Barrier(3), context.Queue()
    racers = [context.Process(target=reserve, args=(tmp_path, start, answers, search())) for _ in range(3)]
    for racer in racers:
        racer.start()
    for racer in racers:
        racer.join(60)
        assert racer.exitcode == 0
    instants = [answers.get(timeout=5) for _ in racers]
    assert len(set(instants)) == 3, instants
    assert len(list(tmp_path.rglob("in-flight-*.json"))) == 3
    # Another tool at one of those instants is no other action's: it is recorded at once.
    other, _ = record_in_flight(tmp_path, search("book", instants[0]))
    assert other["clock_override"] == instants[0]


def test_an_action_sent_again_keeps_its_instant_and_waits_until_it_is_free(tmp_path: pathlib.Path) -> None:
    held, record = record_in_flight(tmp_path, search())
    context = multiprocessing.get_context("fork")
    start, answers = context.Barrier(2), context.Queue()
    again = context.Process(target=reserve, args=(tmp_path, start, answers, search(at=held["clock_override"])))
    again.start()
    start.wait()
    try:
        answers.get(timeout=1.5)
        raise AssertionError("an instant in flight was recorded twice")
    except queue.Empty:
        pass
    record.unlink()  # the first call answered
    assert answers.get(timeout=10) == held["clock_override"]
    again.join(10)
    assert record.exists()  # recorded anew, by the action sent again
