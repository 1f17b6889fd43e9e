"""Each road of examples/ozra_host.py ends once: followed with the host file's own functions,
imported as a module, and a ledger outside them of what a person was asked to decide and what
the host performed (each payment made, each answer acted on, each row exported).

The rows meet a worker killed inside `park`, an order retried, processes that send and park
while a restarted one lists what they left in flight, files under a record's name that are not
the host's records, an answer recorded and never acted on, a passing failure of the project's
files under a recovery, a slow, a stopped and a killed `perform` beside the road of a lost
fire, two resumes at once, the project and the lasting records put back together, a change of
keys made again after a restore, a road of a restore cut short, a claim marker kept twice, two
writers of one process id, and a record in flight whose maker is stopped. A kill is a forked
process killing itself where the row says; a full disk under the module is a file-size limit
in a process of its own; a failure that passes, of the project's files, is the module's
refusal as it names one."""
import errno
import functools
import inspect
import json
import multiprocessing
import os
import pathlib
import shutil
import signal
import threading
import time
import types
import typing

import pytest

from ozra import _core
from project_support import in_flight_when_free, keyed_project
from test_host_file import KEYS, POLICY, change_keys, host, on_a_full_disk, size  # noqa: F401 (host: a fixture)

FORK = multiprocessing.get_context("fork")
ORDER = {"amount": "1200.00", "account": "DE89370400440532013000", "currency": "EUR"}  # a payee the policy allows
APPROVED = {"kind": "approved", "reason": "finance: approved, ticket FIN-7", "decided_at": "2026-01-01T11:00:00Z"}
ROAD_AT = "2026-01-01T12:00:00Z"
Patch = pytest.MonkeyPatch


class Office:
    """A project under the policy we recommend, its lasting records beside it, the host's token
    store (outside both), and the ledger of the world: who was asked to decide, and what was
    performed (a file, so that a forked process writes to it too)."""

    def __init__(self, host: types.ModuleType, folder: pathlib.Path):
        self.host, self.folder = host, folder
        self.project = keyed_project(folder / "project", POLICY)
        self.lasting = folder / "lasting"
        self.tokens: dict[str, tuple[bytes, typing.Any]] = {}
        self.asked: list[str] = []
        self.ledger = folder / "world.log"

    def performed(self) -> list[str]:
        return self.ledger.read_text().split() if self.ledger.exists() else []

    def perform(self, what: str) -> typing.Callable[..., None]:
        def done(*_: typing.Any) -> None:
            with open(self.ledger, "a") as world:
                world.write(what + "\n")
        return done

    def keep(self, action: bytes) -> typing.Callable[[typing.Any], None]:
        """The host's keep_token: the action as parked and the answer, by session."""
        def kept(parked: typing.Any) -> None:
            self.tokens[parked["session_id"]] = (action, parked)
        return kept

    def pay_step(self, session: str, keep: typing.Callable[[typing.Any], object] | None = None) -> typing.Any:
        """A worker's step: the order sent as the fleet sends it and, sent to a human, parked in the
        step's session as process signed it."""
        answer = self.host.send(self.project, self.lasting, self.host.payment_action(
            ORDER, account="acct-7", session_id=session), *KEYS)
        assert answer["status"] == "suspended", answer
        action = self.host.as_signed(answer["receipt"]["content"]["action"])
        return self.park(action, session, keep or self.keep(action))

    def park(self, action: bytes, session: str, keep: typing.Callable[[typing.Any], object] | None = None) -> typing.Any:
        """park, with the lasting records for a version whose park takes them."""
        lasting = (self.lasting,) if "lasting" in inspect.signature(self.host.park).parameters else ()
        return self.host.park(self.project, *lasting, action, session, keep or self.keep(action))

    def person_decides(self) -> None:
        """A person approves each parked action that waits for a person."""
        for session, head in self.host.open_sessions(self.project).items():
            if head in ("suspended", "escalated"):
                self.asked.append(session)
                self.host.decide(self.project, dict(APPROVED, session_id=session))

    def resume_all(self) -> dict[str, str]:
        """resume_once of every action whose token the host kept, each payment made when it fires."""
        return {session: self.host.resume_once(self.project, self.lasting, action, parked,
                                               self.perform(f"pay:{session}"))["decision"]
                for session, (action, parked) in list(self.tokens.items())}

    def kinds(self, session: str) -> list[str]:
        return [json.loads(line)["content"].get("kind", "action") for line in self.host.session_links(self.project,
                                                                                                        session)]

    def note(self, text: str, session: str = "s") -> typing.Any:
        return self.host.tool_action("add_note", {"note": text}, "support", account="acct-7", session_id=session)

    def died_in_flight(self, action: typing.Any, called: bool = True) -> typing.Any:
        """A process of the fleet that recorded `action` in flight and died in its call (after the
        module answered it, or before the call): the action as it was sent."""
        def call(sent: typing.Any) -> None:
            if called:
                self.host.process_and_keep(self.project, sent)
        return in_flight_when_free(self.host, self.project, action, call)


def in_a_process(call: typing.Callable[[], object]) -> int | None:
    """Runs `call` in a forked process; its exit code (-9 when it killed itself)."""
    child = FORK.Process(target=call)
    child.start()
    child.join(60)
    return child.exitcode


def killed_here(*_: typing.Any) -> None:
    os.kill(os.getpid(), signal.SIGKILL)


# ---- one approval request per order ----

def killed_in_park(decided_first: bool, host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # A worker is killed inside park once process_suspend answered, before its token was kept
    # (a decider may approve the parked payment before the host is back). Back, the host takes
    # the road of a lost token, and the worker goes on with its step: the order sent again finds
    # its park, and is refused. A person is asked once; the payment is made once.
    o = Office(host, tmp_path)
    assert in_a_process(lambda: o.pay_step("pay-ana", keep=killed_here)) == -signal.SIGKILL
    [(session, action)] = host.suspends_in_flight(o.project)
    if decided_first:
        o.person_decides()
    assert host.settle_parked(o.project, session, None, False, *KEYS) == []
    again = f"{session}-2"
    assert host.after_lost_token(o.project, session, again, ROAD_AT) == "park anew"
    o.park(action, again)
    host.carry_decisions(o.project, session, again, "token", ROAD_AT)
    with pytest.raises(RuntimeError, match="an action is parked here already"):
        o.pay_step("pay-ana")
    o.person_decides()
    assert o.resume_all() == {again: "fire"} and o.resume_all() == {again: "replay"}
    assert len(o.asked) == 1 and o.performed() == [f"pay:{again}"]
    assert o.kinds(session) == ["suspended", "approved" if decided_first else "denied"]
    assert host.suspends_in_flight(o.project) == []


def retried_order(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # The same order, its step retried with no crash: parked once; the retry is refused, and the
    # person is asked once, the payment made once.
    o = Office(host, tmp_path)
    o.pay_step("pay-ana")
    for _ in range(2):
        with pytest.raises(RuntimeError, match="a session parks one order, once"):
            o.pay_step("pay-ana")
    o.person_decides()
    assert o.resume_all() == {"pay-ana": "fire"} and o.resume_all() == {"pay-ana": "replay"}
    assert o.asked == ["pay-ana"] and o.performed() == ["pay:pay-ana"]
    assert o.kinds("pay-ana") == ["suspended", "approved", "completed"]


# ---- recoveries that never crash nor drop an action ----

NOT_RECORDS = (b"null", b"[]", b'{"input": {"workflow": 5}, "known_seq": null}')


def listed_while_others_go_on(host: types.ModuleType, tmp_path: pathlib.Path, monkeypatch: Patch) -> None:
    # A process restarted lists what is in flight while others send and park: a record removed
    # between the listing and the read is passed over, and so is a file under a record's name
    # that is JSON of another kind, which every road leaves as it is.
    o = Office(host, tmp_path)
    flight = host.in_flight_records(o.project)
    foreign: dict[pathlib.Path, bytes] = {}
    for number, data in enumerate(NOT_RECORDS):
        foreign[flight / f"{_core.blake3_hash(b's')}.{number:064x}.json"] = data
        foreign[host.host_records(o.project, "s") / f"decision-{number:064x}.json"] = data
        foreign[host.suspend_record(o.project, f"pay-{number}")] = data
    for path, data in foreign.items():
        path.write_bytes(data)

    # Removed as they are read: a send and a park of other processes answered meanwhile.
    o.died_in_flight(o.note("call the bank", "gone"), called=False)
    host.write_record(host.suspend_record(o.project, "gone"), {"session_id": "gone", "action": "{}"})
    gone = _core.blake3_hash(b"gone")
    read = pathlib.Path.read_bytes

    def removed_meanwhile(path: pathlib.Path) -> bytes:
        if path.parent == flight and path.name.startswith(gone):
            path.unlink()
        return read(path)

    with monkeypatch.context() as patch:
        patch.setattr(pathlib.Path, "read_bytes", removed_meanwhile)
        assert host.sessions_in_flight(o.project) == [] and host.suspends_in_flight(o.project) == []

    # And while workers send and park for real.
    def worker(number: int) -> None:
        for step in range(12):
            o.host.send(o.project, o.lasting, o.note(f"worker {number}, note {step}", f"w{number}"), *KEYS)
            o.pay_step(f"pay-w{number}-{step}")

    workers = [FORK.Process(target=worker, args=(number,)) for number in range(3)]
    for process in workers:
        process.start()
    while any(process.is_alive() for process in workers):
        host.sessions_in_flight(o.project)
        host.suspends_in_flight(o.project)
    assert [process.exitcode for process in workers] == [0, 0, 0]

    assert host.recover_in_flight(o.project, o.lasting, "s", *KEYS) == []
    assert host.settle_decisions(o.project, "s") == []
    assert host.sessions_in_flight(o.project) == [] and host.suspends_in_flight(o.project) == []
    assert {path: path.read_bytes() for path in foreign} == foreign


def answer_never_acted_on(via: str, host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # An answer recorded as handed over, and the host killed before it acted on it (through send,
    # or the recovery of a process that died). The action sent again comes back "performed"; the
    # system shows it not performed, and the road of a lost answer hands it over once.
    o = Office(host, tmp_path)
    note = o.note("call the bank")
    if via == "send":
        answer = host.send(o.project, o.lasting, note, *KEYS)
    else:
        o.died_in_flight(note)
        [(_, found, _)] = host.recover_in_flight(o.project, o.lasting, "s", *KEYS)
    receipt = answer["receipt"] if via == "send" else found
    assert o.performed() == []  # killed before it acted
    again = host.send(o.project, o.lasting, note, *KEYS)
    assert again == {"status": "performed", "receipt": receipt}
    assert host.record_lost_answer(o.project, o.lasting, note, receipt, ROAD_AT) is None
    o.perform("note")()
    for _ in range(2):
        assert host.record_lost_answer(o.project, o.lasting, note, receipt, ROAD_AT)["status"] == "performed"
        assert host.send(o.project, o.lasting, note, *KEYS)["status"] == "performed"
    assert o.performed() == ["note"] and len(host.session_links(o.project, "s")) == 1
    other = dict(receipt, content=dict(receipt["content"], seq=7))
    with pytest.raises(RuntimeError, match="holds no answer at seq 7 to this action"):
        host.record_lost_answer(o.project, o.lasting, note, other, ROAD_AT)


def recovery_killed_in_its_batch(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # Three processes died in their calls; the recovery performs each answer as it records it,
    # and is killed performing the second. The next recovery leaves only that one uncertain: the
    # road of a lost answer hands it over once, and each note is acted on once.
    o = Office(host, tmp_path)
    notes = [o.died_in_flight(o.note(f"call bank {number}")) for number in range(3)]

    def acted_on(sent: typing.Any, receipt: typing.Any) -> None:
        o.perform(sent["fields"]["note"].replace(" ", "-"))()

    def until_the_second(sent: typing.Any, receipt: typing.Any) -> None:
        if sent["fields"]["note"] == notes[1]["fields"]["note"]:
            killed_here()
        acted_on(sent, receipt)

    assert in_a_process(lambda: host.recover_in_flight(o.project, o.lasting, "s", *KEYS,
                                                         perform=until_the_second)) == -signal.SIGKILL
    answers = host.recover_in_flight(o.project, o.lasting, "s", *KEYS, perform=acted_on)
    assert len(answers) == 3 and host.sessions_in_flight(o.project) == []
    assert sorted(o.performed()) == ["call-bank-0", "call-bank-2"]
    # Of the answers the killed recovery recorded, the one it was performing is the only one not
    # acted on: the host's own "uncertain" for that one alone.
    uncertain = [(sent, answer["receipt"]) for sent, _, answer in answers
                 if isinstance(answer, dict) and answer["status"] == "performed"
                 and sent["fields"]["note"].replace(" ", "-") not in o.performed()]
    assert [sent["fields"]["note"] for sent, _ in uncertain] == ["call bank 1"]
    assert host.record_lost_answer(o.project, o.lasting, *uncertain[0], ROAD_AT) is None
    o.perform("call-bank-1")()
    assert sorted(o.performed()) == ["call-bank-0", "call-bank-1", "call-bank-2"]


def full_disk_text(host: types.ModuleType, o: Office, error: int) -> str:
    """The module's refusal of a call whose audit line a file-size limit cut short, as it names the
    failure, with `error` in its place: the refusal of a disk that filled up, or failed, there."""
    audit = o.project / "ozra-local-data" / "audit.jsonl"
    raised = on_a_full_disk(size(audit) + 10, lambda: host.send(o.project, o.lasting, o.note("probe", "probe"), *KEYS))
    assert raised.startswith("OzraError: ") and f"(os error {errno.EFBIG})" in raised, raised
    return raised.removeprefix("OzraError: ").replace(
        f"{os.strerror(errno.EFBIG)} (os error {errno.EFBIG})", f"{os.strerror(error)} (os error {error})")


def passing_failure_under_recovery(error: int, host: types.ModuleType, tmp_path: pathlib.Path,
                                   monkeypatch: Patch) -> None:
    # A process died before its call wrote anything; the recovery's call sent again meets a full
    # disk (or a failing one) at the audit log: its refusal comes back, and the record stays in
    # flight. Once the cause is gone, the next recovery sends the note once, and it is acted on once.
    o = Office(host, tmp_path)
    host.send(o.project, o.lasting, o.note("first"), *KEYS)
    for number in range(10):  # the audit log the longest file a call appends to
        host.send(o.project, o.lasting, o.note("earlier", f"earlier-{number}"), *KEYS)
    refusal = full_disk_text(host, o, error)
    sent = o.died_in_flight(o.note("call the bank"), called=False)
    real = host._core

    class FullDisk:
        def __getattr__(self, name: str) -> typing.Any:
            return getattr(real, name)

        def process(self, *arguments: typing.Any) -> bytes:
            raise real.OzraError(refusal)

    with monkeypatch.context() as patch:
        patch.setattr(host, "_core", FullDisk())
        [(action, found, answer)] = host.recover_in_flight(o.project, o.lasting, "s", *KEYS)
    assert action == sent and found is None and str(answer) == refusal
    assert host.sessions_in_flight(o.project) == ["s"]
    [(action, found, answer)] = host.recover_in_flight(o.project, o.lasting, "s", *KEYS)
    assert action == sent and found is None and answer["status"] == "allowed"
    o.perform("note")()
    assert host.recover_in_flight(o.project, o.lasting, "s", *KEYS) == []
    assert host.send(o.project, o.lasting, sent, *KEYS)["status"] == "performed"
    assert o.performed() == ["note"] and len(host.session_links(o.project, "s")) == 2


# ---- the road of a lost fire, and the process that still performs ----

def fire_being_performed(how: str, host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # A payment fires and its perform takes long, or its process is stopped in it, or killed. An
    # operator who sees the record and no payment at the bank takes the road of a lost fire: it
    # is refused while the process performs (or is stopped), and taken once it was killed before
    # paying. The payment is made once.
    o = Office(host, tmp_path)
    parked = o.pay_step("pay-ana")
    o.person_decides()
    action, _ = o.tokens["pay-ana"]
    performing, go_on = FORK.Event(), FORK.Event()

    def slow_payment() -> None:
        performing.set()
        go_on.wait(30)
        if how == "killed":
            killed_here()
        o.perform("pay:pay-ana")()

    resume = FORK.Process(target=lambda: host.resume_once(o.project, o.lasting, action, parked, slow_payment))
    resume.start()
    assert performing.wait(30)
    if how == "stopped":
        os.kill(resume.pid, signal.SIGSTOP)
    road = (o.project, o.lasting, "pay-ana", parked["action_spec"], "pay-ana-2", ROAD_AT)
    with pytest.raises(RuntimeError, match="a process is performing its action now"):
        host.record_lost_fire(*road, not_performed=True)
    if how == "stopped":
        os.kill(resume.pid, signal.SIGCONT)
    go_on.set()
    resume.join(30)
    if how == "killed":
        assert resume.exitcode == -signal.SIGKILL and o.performed() == []
        again, road_at = host.record_lost_fire(*road, not_performed=True)
        assert host.after_lost_fire(o.project, "pay-ana", parked["resume_token"], again, *KEYS) == []
        o.park(action, again)
        host.carry_decisions(o.project, "pay-ana", again, "fire", road_at)
        assert o.resume_all() == {"pay-ana": "replay", again: "fire"}
        assert o.performed() == [f"pay:{again}"]
    else:
        assert resume.exitcode == 0 and o.performed() == ["pay:pay-ana"]
        with pytest.raises(RuntimeError, match="holds its action as performed"):
            host.record_lost_fire(*road)
        assert o.resume_all() == {"pay-ana": "replay"} and o.performed() == ["pay:pay-ana"]


def two_resumes_at_once(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # Two processes resume one approved payment at once; the one the module fires is slow to
    # record it. The other's "replay" never comes while the fire is unrecorded, so that it is
    # not taken for a lost fire: the record holds the fire when it answers.
    o = Office(host, tmp_path)
    parked = o.pay_step("pay-ana")
    o.person_decides()
    action, _ = o.tokens["pay-ana"]
    asked, record = FORK.Event(), host.performed_record(o.lasting, "pay-ana")
    real = host.create_record

    def slow_to_record(*arguments: typing.Any) -> bool:
        asked.set()
        time.sleep(1)
        return typing.cast(bool, real(*arguments))

    def first() -> None:
        host.create_record = slow_to_record  # in this process alone: the fire recorded a second late
        host.resume_once(o.project, o.lasting, action, parked, o.perform("pay:pay-ana"))

    resume = FORK.Process(target=first)
    resume.start()
    assert asked.wait(30)
    other = host.resume_once(o.project, o.lasting, action, parked, o.perform("pay:again"))
    assert other == {"decision": "replay", "committed": False} and host.read_record(record) is not None
    resume.join(30)
    assert resume.exitcode == 0 and o.performed() == ["pay:pay-ana"]


# ---- restores that ask no one twice ----

def both_put_back(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # The project and the lasting records put back from backups of one instant: since then a
    # payment fired, a payment parked and made, an export sent, and a note in flight at the
    # backup acted on. Restoring, step 1, lists what may have been performed, checks each against
    # the world and records it; then the steps perform only what was not performed, and the
    # task's tally keeps its limit.
    o = Office(host, tmp_path)
    for session in ("pay-1", "pay-2"):
        o.pay_step(session)
    o.person_decides()
    tally = host.lasting_records(o.project, o.lasting) / "export-tally.sqlite"
    note = o.died_in_flight(o.note("call the bank"), called=False)  # a process died before its call
    backups = {part: shutil.copytree(part, tmp_path / f"backup-{part.name}") for part in (o.project, o.lasting)}

    o.resume_all()  # pay-1 and pay-2 made
    o.pay_step("pay-3")
    o.person_decides()
    o.resume_all()
    [(_, _, answer)] = host.recover_in_flight(o.project, o.lasting, "s", *KEYS)
    o.perform("note")()
    export = host.export_action("report-7", 40000, "https://files.corp.example/in", tally, account="acct-7",
                                session_id="report-7-1")
    assert host.send(o.project, o.lasting, export, *KEYS)["status"] == "allowed"
    o.perform("rows:40000")()
    assert sorted(o.performed()) == ["note", "pay:pay-1", "pay:pay-2", "pay:pay-3", "rows:40000"]

    for part, backup in backups.items():
        shutil.rmtree(part)
        shutil.copytree(backup, part)
    # Step 1: what may have been performed since the backup, checked against the world.
    world = o.performed()
    assert host.open_sessions(o.project) == {"pay-1": "approved", "pay-2": "approved"}
    assert host.carried_unparked(o.project, o.lasting) == []
    for session in sorted(set(host.open_sessions(o.project)) | set(o.tokens)):  # and the tokens kept since
        if f"pay:{session}" in world:
            host.record_performed(o.project, o.lasting, session, o.tokens[session][1]["action_spec"])
    for session in host.sessions_in_flight(o.project):
        for path, record in host.records_in_flight(o.project, session):
            if record["input"]["fields"]["note"] == note["fields"]["note"] and "note" in world:
                host.drop_record(path)
    host.add_to_tally(tally, "report-7", 40000)  # the rows the destination shows received since
    # Steps 2 to 4.
    assert host.sessions_in_flight(o.project) == [] and host.suspends_in_flight(o.project) == []
    assert o.resume_all() == {"pay-1": "replay", "pay-2": "replay", "pay-3": "replay"}
    export = host.export_action("report-7", 20000, "https://files.corp.example/in", tally, account="acct-7",
                                session_id="report-7-2")
    assert host.send(o.project, o.lasting, export, *KEYS)["status"] == "suspended"  # past 50,000: to a human
    assert sorted(o.performed()) == ["note", "pay:pay-1", "pay:pay-2", "pay:pay-3", "rows:40000"]


def key_change_again_with_a_payment_carried(closed_in: str, host: types.ModuleType, tmp_path: pathlib.Path,
                                            _: Patch) -> None:
    # A payment parked at the backup; a change of keys closes it and parks it again, where it is
    # approved and made. The backup put back whole, "Restoring" followed (step 3 closes the first
    # session, or, left open, the change's step 2 meets it), and the change made again: no person
    # is asked to approve the payment again, and no session is left open.
    o = Office(host, tmp_path)
    first = o.pay_step("pay-1")
    backup = shutil.copytree(o.project, tmp_path / "backup")
    goes_on, road_at = host.record_lost_fire(o.project, o.lasting, "pay-1", first["action_spec"], "pay-1-2", ROAD_AT)
    closing = {"session_id": "pay-1", "kind": "denied", "decided_at": road_at,
               "reason": f"closed before a change of keys; parked again in session {goes_on}"}
    host.decide(o.project, closing)
    change_keys(host, o.project)
    action, _ = o.tokens.pop("pay-1")
    o.park(action, goes_on)
    o.person_decides()
    assert o.resume_all() == {goes_on: "fire"} and o.asked == [goes_on]

    shutil.rmtree(o.project)
    shutil.copytree(backup, o.project)
    o.tokens["pay-1"] = (action, first)  # the first token, kept by the host before the change
    assert o.resume_all() == {goes_on: "replay", "pay-1": "replay"}  # Restoring, steps 3 and 4
    assert o.kinds("pay-1") == ["suspended"] and host.carried_unparked(o.project, o.lasting) == []
    if closed_in == "step 2 of the change":
        with pytest.raises(RuntimeError, match=f"went on there \\(performed\\): this road is done"):
            host.record_lost_fire(o.project, o.lasting, "pay-1", first["action_spec"], "pay-1-3", ROAD_AT)
    host.decide(o.project, closing)  # a denial that names the session it went on in
    assert host.open_sessions(o.project) == {}
    change_keys(host, o.project)
    assert host.carried_unparked(o.project, o.lasting) == []  # step 4 parks nothing
    o.person_decides()
    assert o.asked == [goes_on] and o.performed() == [f"pay:{goes_on}"]
    assert host.open_sessions(o.project) == {} and _core.process_read_chain_head(str(o.project), goes_on) is None


def restore_road_cut_short(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # A payment parked and approved since the backup, not made; the backup put back. Restoring,
    # step 4, begins the road of a lost fire from its session and is killed before its park. Run
    # again, the steps find the road (carried_unparked) and go on with it: the approval carried
    # from the approvers' records, the payment made once, no person asked again.
    o = Office(host, tmp_path)
    backup = shutil.copytree(o.project, tmp_path / "backup")
    parked = o.pay_step("pay-9")
    o.person_decides()
    approvers = {"pay-9": dict(APPROVED, session_id="pay-9")}
    shutil.rmtree(o.project)
    shutil.copytree(backup, o.project)
    assert o.resume_all() == {"pay-9": "refused"}
    host.record_lost_fire(o.project, o.lasting, "pay-9", parked["action_spec"], "pay-9-2", ROAD_AT)  # then killed

    assert o.resume_all() == {"pay-9": "replay"}  # no step of the resumes finds it again
    [(session, spec, again, road_at)] = host.carried_unparked(o.project, o.lasting)
    assert (session, spec, again, road_at) == ("pay-9", parked["action_spec"], "pay-9-2", ROAD_AT)
    assert host.after_lost_fire(o.project, session, parked["resume_token"], again, *KEYS) == []
    action, _ = o.tokens["pay-9"]
    o.park(action, again)
    host.carry_decisions(o.project, session, again, "restore", road_at, approvers[session])
    assert host.carried_unparked(o.project, o.lasting) == []
    assert o.resume_all() == {"pay-9": "replay", again: "fire"} and o.resume_all()[again] == "replay"
    assert o.asked == ["pay-9"] and o.performed() == [f"pay:{again}"]


# ---- what no road overwrites or shares ----

def claim_kept_twice(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # A backup taken between a fire's claim and its link, put back after the fire; resume_once
    # keeps that claim and asks again, and that ask meets a full disk after the module's new
    # claim. The next resume_once keeps the new claim beside the first, never over it; the
    # payment is made once.
    o = Office(host, tmp_path)
    parked = o.pay_step("pay-1")
    o.person_decides()
    backup = shutil.copytree(o.project, tmp_path / "backup")
    assert o.resume_all() == {"pay-1": "fire"}
    marker = host.claim_marker(o.project, "pay-1", parked["action_spec"])
    claims = [marker.read_bytes()]
    shutil.rmtree(o.project)
    shutil.copytree(backup, o.project)
    marker.parent.mkdir(exist_ok=True)
    marker.write_bytes(claims[0])  # the backup held the claim, and no link

    chain = o.project / "ozra-local-data" / "chains" / f"{_core.blake3_hash(b'pay-1')}.jsonl"
    raised = on_a_full_disk(size(chain), o.resume_all)
    assert raised.startswith("OzraError: ") and "File too large" in raised, raised
    claims.append(marker.read_bytes())
    assert claims[1] != claims[0]
    with pytest.raises(RuntimeError, match="its cursor is staged"):
        o.resume_all()
    assert host.settle_parked(o.project, "pay-1", parked["resume_token"], False, *KEYS) == []
    assert o.resume_all() == {"pay-1": "replay"}
    assert [path.read_bytes() for path in (o.lasting / marker.name, o.lasting / f"{marker.name}.1")] == claims
    assert o.performed() == ["pay:pay-1"] and o.kinds("pay-1")[-1] == "completed"


def one_pid_two_writers(host: types.ModuleType, tmp_path: pathlib.Path, monkeypatch: Patch) -> None:
    # Two writers with one process id (each pid 1 in a PID namespace of its own) write beside one
    # record at once: each writes its own file, the record holds what the writer that made it
    # wrote, and no writer removes the other's file.
    record, others = tmp_path / "record.json", tmp_path / "record.json.1.new"
    others.write_bytes(b"another writer's")  # a file of another writer of pid 1, beside the record
    between: list[typing.Callable[[], object]] = [lambda: host.written_beside(record, b'{"made": "B"}')]

    class PidOne:
        """The host file's `os` as a process that is pid 1 in its PID namespace sees it; the
        other writer, B, writes beside the record between A's write and A's link."""

        def __getattr__(self, name: str) -> typing.Any:
            return getattr(os, name)

        def getpid(self) -> int:
            return 1

        def link(self, source: typing.Any, target: typing.Any) -> None:
            while between:
                between.pop()()
            os.link(source, target)

    monkeypatch.setattr(host, "os", PidOne())
    assert host.create_record(record, {"made": "A"})
    assert host.read_record(record) == {"made": "A"} and others.read_bytes() == b"another writer's"

    def writer(name: str) -> None:  # each a process of its own, pid 1 to the host file
        won = [str(number) for number in range(60) if host.create_record(tmp_path / f"race-{number}.json",
                                                                          {"made": name})]
        (tmp_path / f"won-{name}").write_text(" ".join(won))

    writers = [FORK.Process(target=writer, args=(name,)) for name in ("A", "B")]
    for process in writers:
        process.start()
    for process in writers:
        process.join(60)
    won = {name: (tmp_path / f"won-{name}").read_text().split() for name in ("A", "B")}
    assert sorted(won["A"] + won["B"], key=int) == [str(number) for number in range(60)]
    assert all(host.read_record(tmp_path / f"race-{number}.json") == {"made": name}
               for name, numbers in won.items() for number in numbers)


def stopped_maker_under_wait(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # A process makes its record in flight and is stopped before it writes it; a send of the same
    # instant, with wait=1, raises after its wait, the maker still stopped. Once the maker is
    # gone, the action is sent once.
    o = Office(host, tmp_path)
    action = dict(o.note("call the bank"), clock_override="2026-01-01T10:00:00Z")
    name = json.dumps([action["tool_name"], action["account"], action["clock_override"]]).encode()
    made = host.host_records(o.project, "s") / f"in-flight-{_core.blake3_hash(name)}.json"

    def maker() -> None:
        with host.session_lock(o.project, "s"):
            os.close(os.open(made, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
            os.kill(os.getpid(), signal.SIGSTOP)

    stopped = FORK.Process(target=maker)
    stopped.start()
    state = pathlib.Path(f"/proc/{stopped.pid}/stat")
    while not (made.exists() and state.read_text().rsplit(")", 1)[1].split()[0] == "T"):  # stopped
        time.sleep(0.01)
    outcome: list[str] = []
    sender = threading.Thread(target=lambda: outcome.append(waited(host, o, action)), daemon=True)
    sender.start()
    sender.join(30)
    still_waiting = sender.is_alive()
    os.kill(stopped.pid, signal.SIGKILL)
    stopped.join(30)
    sender.join(30)
    assert not still_waiting and outcome == ["RuntimeError: unsettled after 1 seconds"]
    assert o.host.send(o.project, o.lasting, action, *KEYS, wait=1.0)["status"] == "allowed"
    assert len(host.session_links(o.project, "s")) == 1


def waited(host: types.ModuleType, o: Office, action: typing.Any) -> str:
    try:
        host.send(o.project, o.lasting, action, *KEYS, wait=1.0)
    except RuntimeError as refused:
        return "RuntimeError: unsettled after 1 seconds" if "unsettled after 1 seconds" in str(refused) else str(
            refused)
    return "sent"


ROADS: dict[str, typing.Callable[[types.ModuleType, pathlib.Path, Patch], None]] = {
    **{f"a worker killed inside park ({when}), the lost-token road, the step sent again":
       functools.partial(killed_in_park, when == "approved first") for when in ("undecided", "approved first")},
    "a retry parking the same order": retried_order,
    "what is in flight listed while others send and park, beside files that are no records":
        listed_while_others_go_on,
    **{f"an answer recorded and never acted on ({via}), then its road": functools.partial(answer_never_acted_on, via)
       for via in ("send", "recovery")},
    "a recovery killed while it performs its batch": recovery_killed_in_its_batch,
    **{f"a passing failure ({errno.errorcode[error]}) under recover_in_flight":
       functools.partial(passing_failure_under_recovery, error) for error in (errno.ENOSPC, errno.EIO)},
    **{f"the road of a lost fire beside a perform {how}": functools.partial(fire_being_performed, how)
       for how in ("slow", "stopped", "killed")},
    "two resumes at once": two_resumes_at_once,
    "the project and the lasting records put back together": both_put_back,
    **{f"a change of keys made again after a restore, a payment carried (closed in {closed_in})":
       functools.partial(key_change_again_with_a_payment_carried, closed_in)
       for closed_in in ("step 3 of Restoring", "step 2 of the change")},
    "a road of Restoring cut short before its park": restore_road_cut_short,
    "a claim marker kept twice": claim_kept_twice,
    "two writers of one process id": one_pid_two_writers,
    "a record in flight whose maker is stopped, under wait": stopped_maker_under_wait,
}


@pytest.mark.parametrize("row", ROADS)
def test_each_road_of_the_host_file_ends_once(host: types.ModuleType, tmp_path: pathlib.Path,
                                              monkeypatch: pytest.MonkeyPatch, row: str) -> None:
    ROADS[row](host, tmp_path, monkeypatch)
