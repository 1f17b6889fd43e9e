"""The guide's records of a fleet of processes and of the roads that sign decisions.

An action in flight takes an instant that no other action in flight in its session has with
the same tool and account; the guide's `record_in_flight` checks and records it in one step
(a file created only if no file has its name), so processes racing for one second each get a
second of their own; an action sent again keeps its instant and waits for it with the session's
lock let go, so that the recovery of a process that died holding it can run. A refusal by the
module that wrote nothing of the session is given once, its record dropped, and no recovery
sends the action again; a refusal of an action the session holds gives the answer it names,
once ("found"), and "performed" from then on, so that an answer lost once its record in flight
went is acted on once; a send whose syncs fail after the module answered gives that answer
once, itself, through the recovery or sent again; deciders that give one decision at once both
report it done. The roads that may sign a decision refuse, before they touch anything, on
a host without the decision seed; a decision refused while its action is still open stays in
flight; the host's session lock is never taken twice by one process, which would wait for ever
on itself. The roads after a crash that rest on these are in crash_roads.py.
"""
import errno
import itertools
import json
import multiprocessing
import os
import pathlib
import re
import signal
import time
import types

import pytest

import crash_roads
import guide_code
from crash_roads import DECISION, OPERATOR, PARKED, approval, host_files
from project_support import in_flight_when_free, keyed_project
from ozra import _core

NAMESPACE: dict = {}
exec(compile(guide_code.functions("record_in_flight"), "docs/guide.md", "exec"), NAMESPACE)
record_in_flight = NAMESPACE["record_in_flight"]
guide = types.SimpleNamespace(**crash_roads.GUIDE)  # the roads' functions and those they call
SESSION = "trip-1"
DEADLINE = "2030-01-01T00:00:00Z"


def lasting(project: pathlib.Path) -> pathlib.Path:
    """The host's lasting records of a project: beside its folder."""
    return project.with_name(f"{project.name}.lasting")


def recover(project: pathlib.Path) -> list:
    return guide.recover_in_flight(project, lasting(project), "fleet-session", OPERATOR, DECISION)


def search(tool: str = "search", at: str | None = None) -> dict:
    action = {"verb": "tool_call", "tool_name": tool, "workflow": "wf", "account": "acct", "session_id": "fleet-session",
              "fields": {"q": "trains"}}
    if at is not None:
        action["clock_override"] = at
    return action


def reserve(project: pathlib.Path, start, answers, action: dict) -> None:
    """Records `action` in flight and holds the record: the instant it got goes to `answers`, or
    "taken" when another action in flight holds it."""
    start.wait()
    try:
        sent, _ = record_in_flight(project, action)
        answers.put(sent["clock_override"])
    except FileExistsError:
        answers.put("taken")


def test_processes_racing_for_one_instant_record_it_once_and_wait_for_nothing(tmp_path: pathlib.Path) -> None:
    # One records the instant; the others record nothing and are refused at once, so that none
    # waits under the session's lock (send lets it go and tries again).
    at = "2026-01-01T10:00:00Z"
    context = multiprocessing.get_context("fork")
    start, answers = context.Barrier(3), context.Queue()
    racers = [context.Process(target=reserve, args=(tmp_path, start, answers, search(at=at))) for _ in range(3)]
    for racer in racers:
        racer.start()
    for racer in racers:
        racer.join(60)
        assert racer.exitcode == 0
    assert sorted(answers.get(timeout=5) for _ in racers) == [at, "taken", "taken"]
    assert len(list((tmp_path / "host-records" / "in-flight").glob("*.json"))) == 1
    # Another tool at that instant is no other action's: it is recorded at once.
    other, _ = record_in_flight(tmp_path, search("book", at))
    assert other["clock_override"] == at


def die_in_flight(project: pathlib.Path, action: dict) -> None:
    """A process of the fleet that records its action in flight and is killed before its call."""
    in_flight_when_free(guide, project, action, lambda sent: os.kill(os.getpid(), signal.SIGKILL))


def send_in_child(project: pathlib.Path, action: dict, answers) -> None:
    answers.put(guide.send(project, lasting(project), action, OPERATOR, DECISION)["status"])


def recover_in_child(project: pathlib.Path, answers) -> None:
    answers.put([found is None and sent_again["status"]
                 for _, found, sent_again in recover(project)])


def test_an_action_sent_again_waits_for_its_instant_with_the_lock_let_go(tmp_path: pathlib.Path) -> None:
    # The action holding the instant belongs to a process that died: only the recovery, under
    # the lock held exclusively, settles its record. A wait under the lock held shared would
    # keep the recovery out, and never end.
    project = keyed_project(tmp_path / "project", crash_roads.ALLOW)
    at = "2026-01-01T10:00:00Z"
    context = multiprocessing.get_context("fork")
    dead = context.Process(target=die_in_flight, args=(project, dict(search(at=at), fields={"q": "buses"})))
    dead.start()
    dead.join(30)
    assert dead.exitcode == -signal.SIGKILL
    before = host_files(project)
    with pytest.raises(RuntimeError) as given_up:
        guide.send(project, lasting(project), search(at=at), OPERATOR, DECISION, wait=0.5)
    assert str(given_up.value) == (
        f"session fleet-session: an action in flight holds this action's tool, account and instant {at}, unsettled "
        "after 0.5 seconds: if its process died, settle it with recover_in_flight, and send this action again only "
        "if the recovery did not answer it (as it does when that action is this one)")
    assert host_files(project) == before  # nothing recorded, nothing sent
    # Sent again while the recovery runs: the recovery gets the lock, and the action its instant.
    answers = context.Queue()
    sender = context.Process(target=send_in_child, args=(project, search(at=at), answers))
    sender.start()
    time.sleep(0.5)
    recovery = context.Process(target=recover_in_child, args=(project, answers))
    recovery.start()
    try:
        recovery.join(30)
        sender.join(30)
        assert (recovery.exitcode, sender.exitcode) == (0, 0), "the wait kept the recovery out"
    finally:
        for child in (sender, recovery):
            if child.is_alive():
                child.kill()
    assert sorted(map(str, [answers.get(timeout=5), answers.get(timeout=5)])) == ["['allowed']", "allowed"]
    links = [json.loads(line)["content"] for line in guide.session_links(project, "fleet-session")]
    assert [(link["action"]["fields"]["q"], link["captured_at"]) for link in links] == [("buses", at), ("trains", at)]
    assert guide.records_in_flight(project, "fleet-session") == []


def read(request_id: str) -> dict:
    """A read of one file: two reads of it are one action, whatever their request ids."""
    return {"verb": "tool_call", "tool_name": "read_file", "workflow": "wf", "account": "acct",
            "session_id": "fleet-session", "signal": {"fs_path": "/srv/a.csv"},
            "fields": {"path": "/srv/a.csv", "request_id": request_id}}


def recover_in_fresh_process(project: pathlib.Path) -> list:
    """recover_in_flight in a process of its own, as a worker that recovers when it starts: what
    it gave back for each action (its answer's status, or its refusal's text), or what it raised."""
    context = multiprocessing.get_context("spawn")
    with context.Pool(1) as pool:
        return pool.apply(recovered_in_child, (project,))


def recovered_in_child(project: pathlib.Path) -> list:
    try:
        recovered = recover(project)
    except Exception as raised:  # reported to the test, whatever it is
        return [f"raised {raised}"]
    return [(action["fields"], found is not None,
             str(sent_again) if isinstance(sent_again, _core.OzraError) else sent_again and sent_again["status"])
            for action, found, sent_again in recovered]


def unreadable() -> dict:
    """A search the module cannot take (a count past 2**64 - 1): refused, having written nothing."""
    return dict(search(), fields={"q": "unreadable"}, signal={"row_count_estimate": 2**64})


def test_a_refusal_that_wrote_nothing_is_given_once_and_no_recovery_sends_it_again(tmp_path: pathlib.Path) -> None:
    project = keyed_project(tmp_path / "project", crash_roads.ALLOW)
    first = guide.send(project, lasting(project), read("req-1"), OPERATOR, DECISION)
    # The same input again: refused as one the session holds, naming the link that answered it,
    # whose answer the record of performed actions holds. Another input that the module takes as
    # the same action (the request id is not kept) is not given that answer: it is refused, in
    # send's own words.
    assert guide.send(project, lasting(project), read("req-1"), OPERATOR, DECISION) == {
        "status": "performed", "receipt": first["receipt"]}
    with pytest.raises(_core.OzraError, match="the answer to another act .*: if this step retries that act, spelled "
                       "otherwise, it was done, and is not to be sent again; if it is another act, send it in a "
                       "session of its own"):
        guide.send(project, lasting(project), read("req-2"), OPERATOR, DECISION)
    with pytest.raises(_core.OzraError, match="expected u64"):
        guide.send(project, lasting(project), unreadable(), OPERATOR, DECISION)
    assert guide.records_in_flight(project, "fleet-session") == []
    before = host_files(project)
    assert recover_in_fresh_process(project) == [] == recover_in_fresh_process(project)
    assert host_files(project) == before  # not sent again: no audit line, no link
    # Refused in a recovery: three processes died with their actions in flight, before their
    # calls; one is a read the session took already (another input of it), one an input the module
    # cannot take. Each refusal is given once, the other action is sent again all the same, and
    # every record goes.
    for action in (read("req-3"), unreadable(), search()):
        dead = multiprocessing.get_context("fork").Process(target=die_in_flight, args=(project, action))
        dead.start()
        dead.join(30)
        assert dead.exitcode == -signal.SIGKILL
    repeated, sent_again, refused = sorted(recover_in_fresh_process(project), key=lambda recovered: str(recovered[0]))
    assert repeated[:2] == ({"path": "/srv/a.csv", "request_id": "req-3"}, False)
    assert "of its link at seq 0, the answer to another act" in repeated[2]
    assert refused[:2] == ({"q": "unreadable"}, False) and "expected u64" in refused[2]
    assert sent_again == ({"q": "trains"}, False, "allowed")
    assert recover_in_fresh_process(project) == []
    links = guide.session_links(project, "fleet-session")
    assert [json.loads(link)["content"]["action"]["fields"].get("q") for link in links] == [None, "trains"]


def send_killed_once_its_record_went(project: pathlib.Path, action: dict) -> None:
    """A process of the fleet killed in send as soon as the record of its action in flight went,
    before anything else (and so before it acted on the answer)."""
    drop_in_flight = crash_roads.GUIDE["drop_in_flight"]

    def dropped_then_killed(record: pathlib.Path) -> None:
        drop_in_flight(record)
        os.kill(os.getpid(), signal.SIGKILL)

    crash_roads.GUIDE["drop_in_flight"] = dropped_then_killed  # in the child, which dies there
    guide.send(project, lasting(project), action, OPERATOR, DECISION)


@pytest.mark.parametrize("at", [None, "2026-01-01T10:00:00Z"], ids=["no instant of its own", "an instant of its own"])
def test_an_answer_lost_once_its_record_went_is_handed_out_once_when_the_action_is_sent_again(
        tmp_path: pathlib.Path, at: str | None) -> None:
    project = keyed_project(tmp_path / "project", crash_roads.ALLOW)
    acted: list[dict] = []  # what the host acted on, outside everything

    def act(answer: dict) -> None:
        if answer["status"] in ("allowed", "found"):
            acted.append(answer["receipt"])

    act(guide.send(project, lasting(project), search("lookup"), OPERATOR, DECISION))
    dead = multiprocessing.get_context("fork").Process(target=send_killed_once_its_record_went,
                                                       args=(project, search(at=at)))
    dead.start()
    dead.join(30)
    assert dead.exitcode == -signal.SIGKILL
    # Nothing is in flight: no recovery gives the answer. Sent again, the search is refused as one
    # the session holds, and send hands back the link that refusal names, once.
    assert guide.sessions_in_flight(project) == [] and recover(project) == []
    links = [json.loads(line) for line in guide.session_links(project, "fleet-session")]
    assert len(links) == 2 and links[1]["content"]["action"]["tool_name"] == "search"
    for _ in range(2):
        act(guide.send(project, lasting(project), search(at=at), OPERATOR, DECISION))
    assert acted == links
    assert guide.send(project, lasting(project), search(at=at), OPERATOR, DECISION) == {
        "status": "performed", "receipt": links[1]}
    assert len(guide.session_links(project, "fleet-session")) == 2


@pytest.mark.parametrize("error", [errno.EIO, errno.ENOSPC], ids=["EIO", "ENOSPC"])
def test_a_send_whose_sync_fails_gives_the_answer_once_itself_or_through_the_recovery(
        tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch, error: int) -> None:
    # Each sync of the send fails in turn (of its record in flight, of the receipt kept, of the
    # folder once the record is gone, of the record of performed actions), until the send goes
    # through with none failing.
    fsync = os.fsync
    for failing in itertools.count(1):
        project = keyed_project(tmp_path / f"sync-{failing}", crash_roads.ALLOW)
        syncs = 0

        def failing_sync(handle: int) -> None:
            nonlocal syncs
            syncs += 1
            if syncs == failing:
                raise OSError(error, os.strerror(error))
            fsync(handle)

        monkeypatch.setattr(os, "fsync", failing_sync)
        try:
            given = [guide.send(project, lasting(project), search(), OPERATOR, DECISION)["receipt"]]
        except OSError as failed:
            assert failed.errno == error
            given = []
        monkeypatch.setattr(os, "fsync", fsync)
        in_flight = guide.sessions_in_flight(project)
        assert not (given and in_flight)
        given += [found or answer["receipt"] for _, found, answer in recover(project)]
        if not in_flight and not given:
            # Failed to write its record in flight, the search was never sent: sent again, it is
            # answered. Failed to record the answer once that record went: sent again, the search
            # is refused as one the session holds, and send hands back the link that answers it.
            sent_before = guide.session_links(project, "fleet-session") != []
            again = guide.send(project, lasting(project), search(), OPERATOR, DECISION)
            assert again["status"] == ("found" if sent_before else "allowed"), failing
            given.append(again["receipt"])
        assert given == [json.loads(line) for line in guide.session_links(project, "fleet-session")], failing
        assert guide.kept_receipts(project, "fleet-session") == given
        assert guide.sessions_in_flight(project) == []
        # Handed out once, and recorded: sent again, the search is one the host acted on.
        assert guide.send(project, lasting(project), search(), OPERATOR, DECISION) == {
            "status": "performed", "receipt": given[0]}
        if syncs < failing:
            break
    assert failing > 6


@pytest.fixture
def parked(tmp_path: pathlib.Path) -> pathlib.Path:
    """A project whose action is parked in SESSION, the keys as the tests' projects have them."""
    os.environ.pop("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", None)
    project = keyed_project(tmp_path / "project", crash_roads.ALLOW)
    (project / "ozra-local-data" / "decision.pub").write_text(DECISION + "\n")
    _core.process_suspend(PARKED, str(project), SESSION, "1h", DEADLINE, "deny", "none", b"")
    return project


SIGNING_ROADS = {
    "decide": lambda project: guide.decide(project, approval(SESSION)),
    "sweep": lambda project: guide.sweep(project, SESSION, DEADLINE),
    "settle_decisions": lambda project: guide.settle_decisions(project, SESSION),
    "settle_parked": lambda project: guide.settle_parked(project, SESSION, None, False, OPERATOR, DECISION),
    "carry_decisions": lambda project: guide.carry_decisions(project, SESSION, "trip-2", "token", "2026-01-01T12:00:00Z"),
    "after_lost_token": lambda project: guide.after_lost_token(project, SESSION, "trip-2", "2026-01-01T12:00:00Z"),
    "after_lost_fire": lambda project: guide.after_lost_fire(project, SESSION, "rt_token", "trip-2", OPERATOR, DECISION),
}


@pytest.mark.parametrize("road", sorted(SIGNING_ROADS))
def test_a_road_that_may_sign_refuses_a_host_without_the_seed_and_touches_nothing(parked: pathlib.Path,
                                                                                  road: str) -> None:
    seed = parked / "ozra-local-data" / "decision.key"
    seed.unlink()
    # A decision in flight, as a decider whose call died left it: it is no one's to drop here.
    guide.write_record(guide.decision_record(parked, approval(SESSION)),
                       {"decision": approval(SESSION), "sweep": False, "done": False})
    before = host_files(parked)
    with pytest.raises(RuntimeError) as refused:
        SIGNING_ROADS[road](parked)
    assert str(refused.value) == (f"{road} may sign a decision, and this host holds no decision seed ({seed}): "
                                  "run it on the approvers' side, where decision.key is")
    assert host_files(parked) == before


def test_a_decision_refused_while_the_action_is_open_stays_in_flight(parked: pathlib.Path) -> None:
    chain = parked / "ozra-local-data" / "chains" / f"{_core.blake3_hash(SESSION.encode())}.jsonl"
    second_name = chain.with_name("backup.jsonl")
    os.link(chain, second_name)  # the module refuses to append to a file with two names
    with pytest.raises(_core.OzraError, match="has 2 hard links, not one"):
        guide.decide(parked, approval(SESSION))
    [(_, record)] = guide.decision_records(parked, SESSION)
    assert record == {"decision": approval(SESSION), "sweep": False, "done": False}
    with pytest.raises(_core.OzraError, match="has 2 hard links, not one"):  # not reported refused
        guide.settle_decisions(parked, SESSION)
    assert guide.decision_records(parked, SESSION) == [(guide.decision_record(parked, approval(SESSION)), record)]
    second_name.unlink()
    assert guide.settle_decisions(parked, SESSION) == []
    assert guide.decision_in_chain(parked, approval(SESSION)) == 1
    guide.decide(parked, approval(SESSION))  # decided again: found in the chain, not appended twice
    assert _core.process_read_chain_head(str(parked), SESSION) == "approved"
    assert [done for _, done in guide.decision_records(parked, SESSION)] == [dict(record, done=True)]


def test_a_decision_refused_because_the_action_was_closed_is_reported_and_goes(parked: pathlib.Path) -> None:
    guide.write_record(guide.decision_record(parked, approval(SESSION)),
                       {"decision": approval(SESSION), "sweep": False, "done": False})
    guide.decide(parked, {"session_id": SESSION, "kind": "denied", "reason": "ops denied",
                          "decided_at": "2026-01-01T00:01:00Z"})
    assert guide.settle_decisions(parked, SESSION) == [approval(SESSION)]
    assert [record["decision"]["kind"] for _, record in guide.decision_records(parked, SESSION)] == ["denied"]


def decide_in_child(project: pathlib.Path, start, answers, decision: dict) -> None:
    start.wait()
    try:
        guide.decide(project, decision)
        answers.put((decision["kind"], "done"))
    except _core.OzraError as refused:
        answers.put((decision["kind"], str(refused)))


@pytest.mark.parametrize("other", ["the same decision", "a denial"])
def test_deciders_racing_on_one_action_each_report_what_the_chain_holds(parked: pathlib.Path, other: str) -> None:
    # Two processes decide each parked action at once: both report the same decision done, one
    # having appended it and the other finding it there; of two different decisions, the one
    # that lost the race is refused, and its record goes.
    context = multiprocessing.get_context("fork")
    for session in (f"race-{round}" for round in range(12)):
        _core.process_suspend(PARKED, str(parked), session, "1h", DEADLINE, "deny", "none", b"")
        decisions = [approval(session), approval(session) if other == "the same decision" else
                     {"session_id": session, "kind": "denied", "reason": "ops denied", "decided_at": "2026-01-01T00:00:00Z"}]
        start, answers = context.Barrier(2), context.Queue()
        deciders = [context.Process(target=decide_in_child, args=(parked, start, answers, decision))
                    for decision in decisions]
        for decider in deciders:
            decider.start()
        for decider in deciders:
            decider.join(60)
            assert decider.exitcode == 0
        reported = sorted(answers.get(timeout=5) for _ in deciders)
        chain = [json.loads(line)["content"] for line in guide.session_links(parked, session)]
        assert [content["kind"] for content in chain[:1]] == ["suspended"] and len(chain) == 2
        landed = chain[1]["kind"]
        if other == "the same decision":
            assert reported == [("approved", "done")] * 2
        else:
            lost = "denied" if landed == "approved" else "approved"
            assert dict(reported)[landed] == "done" and "would not verify" in dict(reported)[lost]
        records = [record for _, record in guide.decision_records(parked, session)]
        assert [(record["decision"]["kind"], record["done"]) for record in records] == [(landed, True)]


def sweep_in_child(project: pathlib.Path, start, answers, session: str) -> None:
    # A record in flight takes a while to reach the disk, so that both sweepers look for it
    # before either has written it, and the sweeper that appended nothing is slow to go on, as
    # on a busy host with a slow disk.
    write_record, drop_record = crash_roads.GUIDE["write_record"], crash_roads.GUIDE["drop_record"]
    crash_roads.GUIDE["write_record"] = lambda path, record: (time.sleep(0 if record["done"] else 0.2),
                                                              write_record(path, record))
    crash_roads.GUIDE["drop_record"] = lambda path: (time.sleep(0.2), drop_record(path))
    start.wait()
    answers.put(guide.sweep(project, session, "2031-01-01T00:00:00Z")["outcome"])


def test_sweepers_racing_on_one_action_leave_the_record_of_the_expiry_one_of_them_appended(
        parked: pathlib.Path) -> None:
    # Two processes sweep each parked action at the same instant past its deadline: one appends
    # the expiry, the other finds the action closed; the record of the expiry stays, marked done,
    # whichever of them wrote it, so that a later settling finds every link accounted for.
    context = multiprocessing.get_context("fork")
    for session in (f"sweep-race-{round}" for round in range(3)):
        _core.process_suspend(PARKED, str(parked), session, "1h", DEADLINE, "deny", "none", b"")
        start, answers = context.Barrier(2), context.Queue()
        sweepers = [context.Process(target=sweep_in_child, args=(parked, start, answers, session)) for _ in range(2)]
        for sweeper in sweepers:
            sweeper.start()
        for sweeper in sweepers:
            sweeper.join(60)
            assert sweeper.exitcode == 0
        assert sorted(answers.get(timeout=5) for _ in sweepers) == ["already_terminal", "appended"]
        records = [record for _, record in guide.decision_records(parked, session)]
        assert [(record["decision"]["kind"], record["sweep"], record["done"]) for record in records] == [
            ("expired", True, True)]


def test_a_held_session_refuses_deciders_and_sweepers_until_its_decisions_are_carried(parked: pathlib.Path) -> None:
    _core.process_append_decision(str(parked), SESSION, "approved", reason="ops approved",
                                  decided_at="2026-01-01T00:00:00Z")
    assert guide.after_lost_token(parked, SESSION, "trip-2", "2026-01-01T12:00:00Z") == "park anew"
    _core.process_suspend(PARKED, str(parked), "trip-2", "1h", DEADLINE, "deny", "none", b"")
    before = host_files(parked)
    for road in (lambda: guide.decide(parked, approval("trip-2", "ops approved again")),
                 lambda: guide.sweep(parked, "trip-2", DEADLINE)):
        with pytest.raises(RuntimeError) as refused:
            road()
        assert ("session trip-2 is held until carry_decisions has carried the decisions of session trip-1 into it"
                in str(refused.value))
    assert host_files(parked) == before
    guide.carry_decisions(parked, SESSION, "trip-2", "token", "2026-01-01T12:00:00Z")
    assert guide.sweep(parked, "trip-2", DEADLINE) == {"outcome": "already_terminal", "existing": "approved"}


def test_a_process_that_holds_a_session_lock_is_refused_another_instead_of_waiting_on_itself(
        parked: pathlib.Path) -> None:
    for held, settle in (((SESSION, False), lambda: guide.settle_session(parked, SESSION, OPERATOR, DECISION)),
                         ((SESSION, False), lambda: guide.settle_parked(parked, SESSION, None, False, OPERATOR,
                                                                        DECISION)),
                         ((SESSION, True), lambda: guide.decide(parked, approval(SESSION))),
                         (("trip-2", False), lambda: guide.settle_parked(parked, SESSION, None, False, OPERATOR,
                                                                         DECISION))):
        with guide.session_lock(parked, held[0], exclusive=held[1]):
            with pytest.raises(RuntimeError, match="this process still holds the host's lock .*; let it go"):
                settle()


def hold_shared(project: pathlib.Path, start, seconds: float) -> None:
    with guide.session_lock(project, SESSION):
        start.wait()
        time.sleep(seconds)


def test_another_process_s_shared_lock_is_waited_for(parked: pathlib.Path) -> None:
    context = multiprocessing.get_context("fork")
    start = context.Barrier(2)
    holder = context.Process(target=hold_shared, args=(parked, start, 0.5))
    holder.start()
    start.wait()
    began = time.monotonic()
    assert guide.settle_session(parked, SESSION, OPERATOR, DECISION) is False
    assert time.monotonic() - began > 0.3
    holder.join(10)
    assert holder.exitcode == 0
