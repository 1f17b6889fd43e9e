"""What examples/ozra_host.py performed stays performed: each row through the host file's own
functions, imported as a module, with a ledger outside them of what was performed (each mail
sent, note written, request made, row inserted, page exported, payment made) and of who was
asked to decide.

The rows meet the project alone put back from a backup, the lasting records kept, and a step
sent again after it at another instant or with none; a call in flight at the backup; a payment
parked with fresh commitments in its step's session again; an export page filled again; two
machines across a restore; lasting records on a file system whose locks are an NFS client's, or
that refuses them; a `perform` that raises; files others put among the lasting records; the
records of earlier releases, upgraded from and gone back to (their host files are fixtures,
taken unchanged from those releases); failures of the project's files under a recovery; and
what the fill functions refuse."""
import contextlib
import errno
import fcntl
import functools
import json
import os
import pathlib
import shutil
import sqlite3
import types
import typing
import urllib.request

import pytest

import guide_code
from ozra import _core
from test_host_fill import imported, serve, wire  # noqa: F401 (wire: a fixture)
from test_host_roads import APPROVED, KEYS, ORDER, POLICY, ROAD_AT, Office, passing_failure_under_recovery

Patch = pytest.MonkeyPatch
Wire = list[dict[str, typing.Any]]
RELEASES = pathlib.Path(__file__).parent / "fixtures" / "earlier_release"
TICKET = "https://api.tickets.example/v2/tickets/7"
SHARE = "https://files.corp.example/in"
INSERT = "INSERT INTO notes (body) VALUES (?)"
AT, LATER = "2026-03-02T10:00:00Z", "2026-03-02T10:00:07Z"
WHO = {"account": "acct-7", "session_id": "step"}
# The policy we recommend, and before it a rule that lets the records workflow write its notes.
WRITES_NOTES = ("[[rule]]\nid = 'records-writes-its-notes'\norder = 0\nenabled = true\n"
                "subject = { kind = 'workflow', value = 'records' }\nverb = 'tool_call'\nscope = '*'\n"
                f"conditions = [{{ field = 'command', op = 'in', value = ['{INSERT}'] }}]\ndecision = 'allow'\n\n")


@pytest.fixture
def host(wire: Wire) -> types.ModuleType:
    """This version's host file, imported once the proxies are gone."""
    return imported(guide_code.HOST_FILE, "ozra_host")


def release(commit: str) -> types.ModuleType:
    """The host file of the earlier release `commit`."""
    return imported(RELEASES / f"ozra_host.{commit}.py.txt", f"ozra_host_{commit}")


class Ledger(Office):
    """An office whose policy also lets the records workflow write its notes, whose project can be
    backed up and put back alone (its lasting records beside it go on), and which sends as the
    fleet does, performing what an answer says to act on."""

    def __init__(self, host: types.ModuleType, folder: pathlib.Path):
        super().__init__(host, folder)
        (self.project / "ozra.toml").write_text(WRITES_NOTES + POLICY)
        self.backup = folder / "backup"

    def back_up(self) -> None:
        shutil.copytree(self.project, self.backup)

    def put_back(self) -> None:
        shutil.rmtree(self.project)
        shutil.copytree(self.backup, self.project)

    def send(self, action: typing.Any, what: str) -> str:
        answer = self.host.send(self.project, self.lasting, action, *KEYS)
        if answer["status"] in ("allowed", "found"):
            self.perform(what)()
        return typing.cast(str, answer["status"])

    def recover(self, session: str) -> list[str]:
        """recover_in_flight, each answer to act on performed: what each action came back with."""
        came_back = []
        for sent, found, answer in self.host.recover_in_flight(self.project, self.lasting, session, *KEYS):
            if found is not None or isinstance(answer, dict) and answer["status"] == "allowed":
                self.perform(what_of(sent))()
            came_back.append("found" if found is not None else str(answer) if isinstance(answer, Exception)
                             else answer["status"])
        return came_back


def what_of(sent: typing.Any) -> str:
    """What performing an action reaches, by its tool."""
    return {"send_mail": "mail", "add_note": "note", "fetch": "request", INSERT: "row"}.get(sent["tool_name"],
                                                                                             sent["tool_name"])


# ---- what a restore of the project does not take back ----

STEPS: dict[str, typing.Callable[[types.ModuleType], typing.Any]] = {
    "mail": lambda h: h.mail_action("ana@corp.example", subject="Invoice 7", body="Attached.", **WHO),
    "note": lambda h: h.tool_action("add_note", {"note": "call the bank"}, "support", **WHO),
    "request": lambda h: h.http_action(urllib.request.Request(TICKET), "support", **WHO),
    "row": lambda h: h.sql_action(INSERT, ["call the bank"], **WHO),
}


def step_sent_again(kind: str, instant: str | None, host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path,
                    _: Patch) -> None:
    # The step's action acted on; the project alone put back from a backup taken before it, the
    # lasting records kept; the worker's step sent again at another instant, or with none: the
    # record answers it, and it is performed once.
    o = Ledger(host, tmp_path)
    o.back_up()
    assert o.send(dict(STEPS[kind](host), clock_override=AT), kind) == "allowed"
    o.put_back()
    again = STEPS[kind](host) if instant is None else dict(STEPS[kind](host), clock_override=instant)
    assert o.send(again, kind) == "performed"
    assert o.performed() == [kind] and host.sessions_in_flight(o.project) == []


def in_flight_at_the_backup(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # A process records a note in flight and dies before its call; a backup is taken. The step,
    # retried a second later, is acted on. The backup put back, the recovery finds the note's
    # record in flight again: it is not sent again.
    o = Ledger(host, tmp_path)
    o.died_in_flight(STEPS["note"](host), called=False)
    o.back_up()
    assert o.send(STEPS["note"](host), "note") == "allowed"
    o.put_back()
    assert host.sessions_in_flight(o.project) == ["step"]
    assert o.recover("step") == ["performed"]
    assert o.performed() == ["note"] and host.sessions_in_flight(o.project) == []


def payment_parked_again(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # A payment parked in its step's session, approved and made; the project alone put back from a
    # backup taken before. The step sent again (its payee committed afresh: another action spec)
    # is refused by park, which the record of its session holds: no person is asked again, and it
    # is paid once.
    o = Ledger(host, tmp_path)
    o.back_up()
    o.pay_step("pay-ana")
    o.person_decides()
    assert o.resume_all() == {"pay-ana": "fire"}
    o.put_back()
    with pytest.raises(RuntimeError, match="a session parks one order, once"):
        o.pay_step("pay-ana")
    o.person_decides()
    assert o.kinds("pay-ana") == [] and o.performed() == ["pay:pay-ana"] and o.asked == ["pay-ana"]


def page_filled_again(restored: bool, host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # An export page sent and acted on; its step run again, retried after a crash or after the
    # project alone was put back: filled again it counts its rows again, and is the page it was,
    # answered from the record. No person is asked about it, and its rows go once.
    o = Ledger(host, tmp_path)
    tally = host.lasting_records(o.project, o.lasting) / "export-tally.sqlite"
    o.back_up()

    def page() -> typing.Any:
        return host.export_action("report-7", 40000, SHARE, tally, account="acct-7", session_id="report-7-1")

    assert o.send(page(), "rows:40000") == "allowed"
    if restored:
        o.put_back()
    assert o.send(page(), "rows:40000") == "performed"  # its count, 80,000, past the limit: not asked
    assert host.add_to_tally(tally, "report-7", 0) == 80000  # counted twice: towards a human
    assert o.performed() == ["rows:40000"]
    other = host.export_action("report-7", 5000, SHARE, tally, account="acct-7", session_id="report-7-2")
    assert o.send(other, "rows:5000") == "suspended"


def two_machines_put_back(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # A payment parked on the agent's side, approved on the approvers', carried back and fired
    # through resume_once; the agent's side put back from a backup taken before the fire: the
    # module fires it again, and the agent's record of performed actions answers "replay".
    agent, approvers, lasting = Office(host, tmp_path / "agent"), tmp_path / "approvers", tmp_path / "agent-lasting"
    shutil.copytree(agent.project, approvers)
    (approvers / "ozra-local-data" / "identity.key").unlink()
    (agent.project / "ozra-local-data" / "decision.key").unlink()
    for side in (agent.project, approvers):
        (side / "ozra-local-data" / "decision.pub").write_text(KEYS[1] + "\n")
    action = json.dumps({"verb": "payment", "tool_name": "pay", "workflow": "finance", "account": "acct-7",
                         "fields": {"amount": "12.00"}, "reclassify": False}).encode()
    parked = host.park(agent.project, lasting, action, "split", lambda kept: None)
    host.take_session(approvers, host.session_parcel(agent.project, "split"), *KEYS, ("suspended",))
    host.decide(approvers, dict(APPROVED, session_id="split"))
    host.take_session(agent.project, host.session_parcel(approvers, "split"), *KEYS, ("approved",))
    backup = shutil.copytree(agent.project, tmp_path / "agent-backup")
    for decision in ("fire", "replay"):
        assert host.resume_once(agent.project, lasting, action, parked, agent.perform("pay:split"))[
            "decision"] == decision
        shutil.rmtree(agent.project)
        shutil.copytree(backup, agent.project)
    assert json.loads(_core.process_resume(action, str(agent.project), "split", parked["resume_token"], b""))[
        "decision"] == "fire"  # the module alone would have it paid again
    assert agent.performed() == ["pay:split"]


# ---- what is recorded as performed was handed to perform ----

class NfsLocks:
    """fcntl as it locks where the lasting records lie on an NFS mount: the client takes an flock
    as a lock on bytes of the file, which it takes exclusively only on a file open for writing
    (EBADF otherwise); with `refused`, it takes no lock there at all (ENOLCK)."""

    def __init__(self, lasting: pathlib.Path, refused: bool = False):
        self.lasting, self.refused = lasting.resolve(), refused

    def __getattr__(self, name: str) -> typing.Any:
        return getattr(fcntl, name)

    def flock(self, handle: typing.Any, operation: int) -> None:
        number = handle if isinstance(handle, int) else handle.fileno()
        if pathlib.Path(os.readlink(f"/proc/self/fd/{number}")).is_relative_to(self.lasting):
            if self.refused:
                raise OSError(errno.ENOLCK, os.strerror(errno.ENOLCK))
            if operation & fcntl.LOCK_EX and fcntl.fcntl(number, fcntl.F_GETFL) & os.O_ACCMODE == os.O_RDONLY:
                raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        fcntl.flock(handle, operation)


def locks_of_nfs(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, monkeypatch: Patch) -> None:
    # The lasting records on an NFS mount: a payment fires and is made once; an answer recorded and
    # never acted on takes its road once; the road of a lost fire is refused for a payment made.
    o = Ledger(host, tmp_path)
    monkeypatch.setattr(host, "fcntl", NfsLocks(host.lasting_records(o.project, o.lasting)))
    parked = o.pay_step("pay-ana")
    o.person_decides()
    assert o.resume_all() == {"pay-ana": "fire"} and o.resume_all() == {"pay-ana": "replay"}
    with pytest.raises(RuntimeError, match="holds its action as performed"):
        host.record_lost_fire(o.project, o.lasting, "pay-ana", parked["action_spec"], "pay-ana-2", ROAD_AT)
    note = STEPS["note"](host)
    answer = host.send(o.project, o.lasting, note, *KEYS)  # and the host killed before it acted on it
    assert host.send(o.project, o.lasting, note, *KEYS)["status"] == "performed"
    assert host.record_lost_answer(o.project, o.lasting, note, answer["receipt"], ROAD_AT) is None
    o.perform("note")()
    assert o.performed() == ["pay:pay-ana", "note"]


def locks_refused(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, monkeypatch: Patch) -> None:
    # The lasting records on a file system that takes no lock: the fire is raised and nothing is
    # recorded as performed, so that the road of a lost fire makes the payment once; an answer a
    # recovery cannot lock comes back unrecorded, in flight, and the next recovery performs it.
    o = Ledger(host, tmp_path)
    parked = o.pay_step("pay-ana")
    o.person_decides()
    o.died_in_flight(STEPS["note"](host))
    with monkeypatch.context() as patch:
        patch.setattr(host, "fcntl", NfsLocks(host.lasting_records(o.project, o.lasting), refused=True))
        with pytest.raises(OSError, match=os.strerror(errno.ENOLCK)):
            o.resume_all()
        [(_, found, unlocked)] = host.recover_in_flight(o.project, o.lasting, "step", *KEYS,
                                                        perform=lambda sent, receipt: o.perform("note")())
        assert found is None and isinstance(unlocked, OSError) and unlocked.errno == errno.ENOLCK
    assert host.read_record(host.performed_record(o.lasting, "pay-ana")) is None and o.performed() == []
    assert o.resume_all() == {"pay-ana": "replay"}  # a fire handed out and never recorded: a lost fire
    again, road_at = host.record_lost_fire(o.project, o.lasting, "pay-ana", parked["action_spec"], "pay-ana-2",
                                           ROAD_AT)
    assert host.after_lost_fire(o.project, "pay-ana", parked["resume_token"], again, *KEYS) == []
    action, _ = o.tokens["pay-ana"]
    o.park(action, again)
    host.carry_decisions(o.project, "pay-ana", again, "fire", road_at)
    assert o.resume_all() == {"pay-ana": "replay", again: "fire"}
    assert [(found is not None) for _, found, _ in host.recover_in_flight(
        o.project, o.lasting, "step", *KEYS, perform=lambda sent, receipt: o.perform("note")())] == [True]
    assert o.performed() == [f"pay:{again}", "note"]


def perform_raises(how: str, host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # A recovery's perform raises (the bank's line is down, or it calls send, which the session's
    # lock held by the recovery refuses). Its answer stays recorded as handed over: the next
    # recovery and send answer "performed"; the system shows it not performed, and the road of a
    # lost answer hands it over once.
    o = Ledger(host, tmp_path)
    note = STEPS["note"](host)
    o.died_in_flight(note)

    def line_down(sent: typing.Any, receipt: typing.Any) -> None:
        raise ConnectionError("the bank's line is down")

    def sends(sent: typing.Any, receipt: typing.Any) -> None:
        host.send(o.project, o.lasting, STEPS["mail"](host), *KEYS)

    perform, raised = {"raises": (line_down, ConnectionError), "calls send": (sends, RuntimeError)}[how]
    with pytest.raises(raised):
        host.recover_in_flight(o.project, o.lasting, "step", *KEYS, perform=perform)
    [(sent, _, answer)] = host.recover_in_flight(o.project, o.lasting, "step", *KEYS)
    assert answer["status"] == "performed" and host.send(o.project, o.lasting, note, *KEYS)["status"] == "performed"
    assert host.record_lost_answer(o.project, o.lasting, sent, answer["receipt"], ROAD_AT) is None
    o.perform("note")()
    assert host.recover_in_flight(o.project, o.lasting, "step", *KEYS) == []
    assert o.performed() == ["note"] and len(host.session_links(o.project, "step")) == 1


# ---- files others put among the lasting records ----

def files_of_others(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # The lasting records in the agent's workspace, against the guide's advice. The agent writes a
    # road there in the shape of one the host writes (a session that fired, carried to one of its
    # choosing), under a name of its own and under another session's, and a file named claims.
    # No road lists or follows them; the road of a backup taken mid-fire and put back keeps its
    # claim beside them. Each payment is made once.
    o = Ledger(host, tmp_path)
    o.lasting = tmp_path / "workspace" / "lasting"
    parked = o.pay_step("pay-ana")
    o.person_decides()
    backup = shutil.copytree(o.project, tmp_path / "mid-fire")
    assert o.resume_all() == {"pay-ana": "fire"}
    marker = host.claim_marker(o.project, "pay-ana", parked["action_spec"])
    road = {"session_id": "pay-ana", "action_spec": parked["action_spec"], "carried_to": "pay-agent",
            "road_at": ROAD_AT}
    host.write_record(o.lasting / "road.json", road)
    host.write_record(host.performed_record(o.lasting, "pay-bob"), road)
    (o.lasting / "claims").write_text("the agent's\n")
    assert host.carried_unparked(o.project, o.lasting) == []
    claim = marker.read_bytes()
    shutil.rmtree(o.project)
    shutil.copytree(backup, o.project)
    marker.parent.mkdir(exist_ok=True)
    marker.write_bytes(claim)  # taken between the claim and its link
    assert o.resume_all() == {"pay-ana": "replay"}
    assert (o.lasting / marker.name).read_bytes() == claim and (o.lasting / "claims").read_text() == "the agent's\n"
    assert o.performed() == ["pay:pay-ana"] and o.kinds("pay-ana")[-1] == "completed"


def files_of_others_carried(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # The lasting records of the release before this one, at the root of a volume of their own
    # (its lost+found beside them), and among them files of others: a road and an answer of the
    # shapes that release writes, under names it does not give them, and a folder under a
    # record's name. Upgraded and gone back, no step reads more than the records, nor carries any
    # of those: the note the answer names is sent once, and no road pays again.
    earlier = release("e496e94")
    o = Ledger(earlier, tmp_path)
    o.pay_step("pay-ana")
    o.person_decides()
    assert o.resume_all() == {"pay-ana": "fire"}
    spec = o.tokens["pay-ana"][1]["action_spec"]
    (o.lasting / "lost+found").mkdir()
    (o.lasting / f"{'e' * 64}.json").mkdir()
    host.write_record(o.lasting / f"{'0' * 64}.json", {"session_id": "pay-ana", "action_spec": spec,
                                                        "carried_to": "pay-agent", "road_at": ROAD_AT})
    note = dict(STEPS["note"](host), clock_override=AT)
    receipt = {"content": {"captured_at": AT, "session_id": "step", "seq": 0}}
    host.write_record(o.lasting / f"{'f' * 64}.0.json", {"input": note, "receipt": receipt})
    o.host = host
    assert host.carry_records_forward(o.project, o.lasting) == 1  # the fire's record alone
    assert host.carried_unparked(o.project, o.lasting) == []
    host.write_record(o.lasting / f"answer-{'a' * 64}.json", {"input": note, "receipt": receipt})
    assert o.send(note, "note") == "allowed"
    assert host.carry_records_back(o.project, o.lasting, host.EARLIER_FILLS[1]) == 1  # the note's (the fire's stands)
    o.host = earlier
    assert o.send(note, "note") == "performed" and o.resume_all() == {"pay-ana": "replay"}
    assert o.performed() == ["pay:pay-ana", "note"]


# ---- earlier releases: upgraded from, and gone back to ----

def upgrade_from(commit: str, restored: bool, host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path,
                 _: Patch) -> None:
    # An earlier release records a note in flight and dies before its call (a backup is taken
    # then); the step, retried, is acted on. It answers a request spelled with the scheme's own port
    # and an upper-case host, at its own instant, makes a payment and exports a page. Upgraded as
    # the guide says, with or without the project put back from the backup, this version sends
    # nothing again: the recovery, the request at its instant and at another, the payment parked
    # again, the page filled again.
    earlier = release(commit)
    serve(earlier, {"api.tickets.example": {("https", 443)}})
    o = Ledger(earlier, tmp_path)
    tally = earlier.lasting_records(o.project, o.lasting) / "export-tally.sqlite"
    o.died_in_flight(STEPS["note"](earlier), called=False)
    o.back_up()
    assert o.send(STEPS["note"](earlier), "note") == "allowed"
    spelled = urllib.request.Request("https://API.Tickets.example:443/v2/tickets/7")
    assert o.send(dict(earlier.http_action(spelled, "support", **WHO), clock_override=AT), "request") == "allowed"
    o.pay_step("pay-ana")
    o.person_decides()
    assert o.resume_all() == {"pay-ana": "fire"}
    page = earlier.export_action("report-7", 40000, SHARE, tally, account="acct-7", session_id="report-7-1")
    assert o.send(page, "rows:40000") == "allowed"

    o.host = host  # every process stopped, the upgrade's step
    with pytest.raises(RuntimeError, match="run carry_records_forward"):
        o.send(STEPS["note"](host), "note")  # its records unread: refused, and nothing sent
    # The note's, the request's and the page's answers; and the fire's, which the release before
    # this one names as this one does.
    assert host.carry_records_forward(o.project, o.lasting) == (3 if commit == "0803ff9" else 4)
    assert host.carry_records_forward(o.project, o.lasting) == 0
    if restored:
        o.put_back()
    assert o.recover("step") == ["performed"]
    for instant in (AT, LATER):
        assert o.send(dict(host.http_action(spelled, "support", **WHO), clock_override=instant), "request") == \
            "performed"
        assert o.send(dict(host.http_action(urllib.request.Request(TICKET), "support", **WHO),
                           clock_override=instant), "request") == "performed"
    if restored:
        with pytest.raises(RuntimeError, match="a session parks one order, once"):
            o.pay_step("pay-ana")
    assert o.resume_all() == {"pay-ana": "replay"}
    page = host.export_action("report-7", 40000, SHARE, tally, account="acct-7", session_id="report-7-1")
    assert o.send(page, "rows:40000") == "performed"
    assert sorted(o.performed()) == ["note", "pay:pay-ana", "request", "rows:40000"]
    assert host.sessions_in_flight(o.project) == []


def going_back_to(commit: str, host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # This version answers a request at its own instant and a note, and makes a payment. Gone back
    # as the guide says (carry_records_back with what that release did not fill), the earlier
    # release answers them from the records: the request at its instant and, refused by the module
    # as the session's action, at another; the note at its instant, also once the project is put
    # back from a backup taken before it all; the payment's resume "replay".
    earlier = release(commit)
    serve(host, {"api.tickets.example": {("https", 443)}})
    serve(earlier, {"api.tickets.example": {("https", 443)}})
    o = Ledger(host, tmp_path)
    o.back_up()
    assert o.send(dict(STEPS["request"](host), clock_override=AT), "request") == "allowed"
    assert o.send(dict(STEPS["note"](host), clock_override=AT), "note") == "allowed"
    o.pay_step("pay-ana")
    o.person_decides()
    assert o.resume_all() == {"pay-ana": "fire"}
    unfilled = {"78058b9": host.UNNAMED_BEFORE, "f61c1f2": host.EARLIER_FILLS[2],
                "e496e94": host.EARLIER_FILLS[1], "0803ff9": host.EARLIER_FILLS[0]}[commit]
    assert host.carry_records_back(o.project, o.lasting, unfilled) == 3
    assert host.carry_records_back(o.project, o.lasting, unfilled) == 0

    o.host = earlier
    for instant in (AT, LATER):
        assert o.send(dict(STEPS["request"](earlier), clock_override=instant), "request") == "performed"
    assert o.resume_all() == {"pay-ana": "replay"}
    o.put_back()
    assert o.send(dict(STEPS["request"](earlier), clock_override=AT), "request") == "performed"
    assert o.send(dict(STEPS["note"](earlier), clock_override=AT), "note") == "performed"
    assert o.resume_all() == {"pay-ana": "replay"}
    assert o.performed() == ["request", "note", "pay:pay-ana"]


# ---- failures under a recovery, and what the fills refuse ----

def export_destinations(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # A page's destination meets the checks a request's does, and its target is what the host's
    # client sends, the URL but for what follows its last `#`.
    serve(host, {"files.corp.example": {("http", 80)}})
    o, tally = Ledger(host, tmp_path), tmp_path / "tally.sqlite"
    for query in ("?_method=DELETE", "?_method%00=DELETE", "?X-HTTP-Method-Override=DELETE"):
        with pytest.raises(ValueError, match="take another method"):
            host.export_action("report-7", 10, f"http://files.corp.example/q3.csv{query}", tally, **WHO)
    with pytest.raises(ValueError, match="another path"):
        host.export_action("report-7", 10, "http://files.corp.example/in/%2e%2e/b.csv", tally, **WHO)
    assert host.add_to_tally(tally, "report-7", 0) == 0
    destination = "http://files.corp.example/in/a.csv#y/../../b.csv#"
    page = host.export_action("report-7", 2000, destination, tally, **WHO)
    put = urllib.request.Request(destination, data=b"ward,admitted_on\n", method="PUT")
    assert host.send(o.project, o.lasting, page, *KEYS)["status"] == "allowed"
    host.NO_REDIRECTS.open(put, timeout=10).close()
    assert [(arrived["method"], arrived["path"]) for arrived in wire] == [("PUT", page["fields"]["target"])]
    assert page["fields"]["target"] == "/in/a.csv#y/../../b.csv"


def refusing(call: typing.Callable[[types.ModuleType], object]) -> typing.Callable[[types.ModuleType], bool]:
    def refused(host: types.ModuleType) -> bool:
        try:
            call(host)
        except ValueError:
            return True
        return False
    return refused


REFUSED_FILLS: dict[str, typing.Callable[[types.ModuleType], object]] = {
    "a method override cut at a NUL, as PHP reads it": lambda h: h.http_action(
        urllib.request.Request(f"{TICKET}?_method%00=DELETE"), "support", **WHO),
    "a lone surrogate in a note": lambda h: h.tool_action("add_note", {"note": "call \ud800"}, "support", **WHO),
    "a lone surrogate in a field's name": lambda h: h.tool_action("add_note", {"n\udfffote": "x"}, "support", **WHO),
    "a lone surrogate in a subject": lambda h: h.mail_action("ana@corp.example", subject="\ud800", **WHO),
    "a lone surrogate in a query's value": lambda h: h.sql_action(INSERT, ["\ud800"], **WHO),
    "a mail to nobody": lambda h: h.mail_action("", **WHO),
    "a mail to an empty list": lambda h: h.mail_action([], cc=None, bcc=[], **WHO),
}
TAKEN_FILLS: dict[str, typing.Callable[[types.ModuleType], object]] = {
    "a query parameter that only starts like an override": lambda h: h.http_action(
        urllib.request.Request(f"{TICKET}?_methods=DELETE"), "support", **WHO),
    "a mail with an empty to and a cc": lambda h: h.mail_action("", cc="rui@corp.example", **WHO),
}
# Statements and values, bound by sqlite3 or not.
QUERIES = [(INSERT, []), (INSERT, ["a", "b"]), (INSERT, ["a"]), ("SELECT '?' FROM notes WHERE body = ?", ["a"]),
           ("SELECT body FROM notes -- ?\nWHERE body = ?", ["a", "b"]), ("SELECT body FROM notes WHERE body = ?2", ["a"]),
           ("SELECT body FROM notes WHERE body = :b OR body = :b", ["a"]), ('SELECT "?" FROM notes', []),
           ("SELECT body FROM notes WHERE body IN (:n\u00e9, :n\u00f6)", ["a"]),
           ("SELECT body FROM notes WHERE body = :a$b", ["a"]),
           ("SELECT body FROM notes WHERE body IN ($a::b, $a::c)", ["a", "b"]),
           ("SELECT body FROM notes WHERE body IN ($a(x), $a(y))", ["a"])]


def fills(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # What the fill functions refuse with ValueError, beside what they take; a query's values are
    # refused exactly where sqlite3 does not bind them; two spellings of an IPv6 address are one
    # server.
    assert {name for name, call in REFUSED_FILLS.items() if not refusing(call)(host)} == set()
    assert {name for name, call in TAKEN_FILLS.items() if refusing(call)(host)} == set()
    with contextlib.closing(sqlite3.connect(":memory:")) as db:
        db.execute("CREATE TABLE notes (body TEXT)")
        for statement, values in QUERIES:
            try:
                db.execute(statement, values)
                binds = True
            except sqlite3.ProgrammingError:
                binds = False
            assert refusing(lambda h: h.sql_action(statement, values, **WHO))(host) is not binds, (statement, values)
    servers = {host.url_server(url) for url in ("https://[::1]/x", "https://[0:0:0:0:0:0:0:1]/y", "https://[::1]:443")}
    assert servers == {"https://[::1]"}
    assert host.url_server("https://[::ffff:1.2.3.4]:8443") == host.url_server("https://[0::FFFF:102:304]:8443")


Row = typing.Callable[[types.ModuleType, Wire, pathlib.Path, Patch], None]
ROWS: dict[str, Row] = {
    **{f"a {kind} sent again {'with no instant' if instant is None else 'at another instant'} after the project alone "
       "was put back": functools.partial(step_sent_again, kind, instant)
       for kind in STEPS for instant in (LATER, None)},
    "a call in flight at the backup, retried and acted on, then the backup put back": in_flight_at_the_backup,
    "a payment made, the project put back, the order parked again in its session": payment_parked_again,
    **{f"an export page filled again{' after the project was put back' if restored else ''}":
       functools.partial(page_filled_again, restored) for restored in (False, True)},
    "two machines, the agent's side put back after the fire": two_machines_put_back,
    "the lasting records on NFS (EBADF on a lock of a file open to read)": locks_of_nfs,
    "the lasting records where the file system refuses a lock": locks_refused,
    **{f"a perform under recover_in_flight that {how}": functools.partial(perform_raises, how)
       for how in ("raises", "calls send")},
    "a forged road and a file named claims among the lasting records": files_of_others,
    "files of others among the lasting records, across an upgrade and going back": files_of_others_carried,
    **{f"an upgrade from {commit}{', then the project put back' if restored else ''}":
       functools.partial(upgrade_from, commit, restored) for commit in ("f61c1f2", "e496e94", "0803ff9")
       for restored in (False, True)},
    **{f"going back to {commit}": functools.partial(going_back_to, commit)
       for commit in ("78058b9", "f61c1f2", "e496e94", "0803ff9")},
    **{f"a passing failure ({errno.errorcode[error]}) under recover_in_flight": (
        lambda host, wire, tmp_path, patch, error=error: passing_failure_under_recovery(error, host, tmp_path, patch))
       for error in (errno.EROFS, errno.EMFILE, errno.EFBIG)},
    "an export's destination": export_destinations,
    "what the fills refuse": fills,
}


@pytest.mark.parametrize("row", ROWS)
def test_what_the_host_performed_stays_performed(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path,
                                                 monkeypatch: pytest.MonkeyPatch, row: str) -> None:
    ROWS[row](host, wire, tmp_path, monkeypatch)
