"""The roads of examples/ozra_host.py end once: each row through the host file's own functions,
imported as a module, with a ledger outside them of what was performed and of who was asked.

The rows meet a park that a restarted process lists while it is being made, locks that the file
system refuses (ENOLCK, and EBADF where an NFS client takes a lock only on a file open for
writing), inputs send does not take (`standalone`, `key_passphrase`), a project and its lasting
records put back from a backup holding a call that had staged its receipt, a road of a change of
keys denied and then taken back by a restore, the receipts of what was performed since a backup
the project was put back from, a close that fails once the action is performed, a URL whose host
runs past its brackets, an export before its tally's folder exists, and a recovery that must get
in while four workers send in its session."""
import errno
import functools
import json
import multiprocessing
import pathlib
import shutil
import textwrap
import threading
import time
import types
import typing
import urllib.request

import pytest

import guide_code
from ozra import _core
from project_support import in_flight_when_free, keyed_project
from test_record_locks import ALLOW_TOOLS, RECORD_LOCK_SHIM, finished, lost_locks, under_shim
import preload_shim
from test_host_file import change_keys
from test_host_fill import wire  # noqa: F401 (a fixture the host's needs)
from test_host_performed import STEPS, WHO, Ledger, NfsLocks, host  # noqa: F401 (host: a fixture)
from test_host_roads import KEYS, ORDER, ROAD_AT, passing_failure_under_recovery

FORK = multiprocessing.get_context("fork")
Patch = pytest.MonkeyPatch


def live_park_listed(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # A worker parks a payment; while its park is being made, a restarted process lists the suspend
    # in flight and follows the road of a lost token for it: it waits for the park's lock, a person
    # approves meanwhile, and the road finds the token kept and refuses to park it anew. Paid once.
    o = Ledger(host, tmp_path)
    answer = host.send(o.project, o.lasting, host.payment_action(ORDER, account="acct-7", session_id="pay-ana"), *KEYS)
    action = host.as_signed(answer["receipt"]["content"]["action"])
    listed: list[typing.Any] = []

    def kept_while_listed(parked: typing.Any) -> None:
        listed.extend(host.suspends_in_flight(o.project))  # the restarted process, the park still being made
        o.keep(action)(parked)

    o.park(action, "pay-ana", kept_while_listed)
    assert listed == [("pay-ana", action)]
    assert host.settle_parked(o.project, "pay-ana", None, False, *KEYS) == []
    o.person_decides()
    with pytest.raises(RuntimeError, match="the park that was in flight returned and kept its token"):
        host.after_lost_token(o.project, "pay-ana", "pay-ana-2", ROAD_AT)
    assert o.resume_all() == {"pay-ana": "fire"}
    assert o.performed() == ["pay:pay-ana"] and o.asked == ["pay-ana"] and o.kinds("pay-ana-2") == []


def lasting_locks_refused(host: types.ModuleType, tmp_path: pathlib.Path, monkeypatch: Patch) -> None:
    # The lasting records on a file system that takes no lock: the roads of a lost answer and of a
    # lost fire raise the RuntimeError they name, writing nothing, rather than an OSError.
    o = Ledger(host, tmp_path)
    note = STEPS["note"](host)
    answer = host.send(o.project, o.lasting, note, *KEYS)
    parked = o.pay_step("pay-ana")
    o.person_decides()
    assert o.resume_all() == {"pay-ana": "fire"}
    before = sorted(path.name for path in o.lasting.iterdir())
    monkeypatch.setattr(host, "fcntl", NfsLocks(host.lasting_records(o.project, o.lasting), refused=True))
    with pytest.raises(RuntimeError, match="refuses the lock"):
        host.record_lost_answer(o.project, o.lasting, note, answer["receipt"], ROAD_AT)
    with pytest.raises(RuntimeError, match="refuses the lock"):
        host.record_lost_fire(o.project, o.lasting, "pay-ana", parked["action_spec"], "pay-ana-2", ROAD_AT,
                              not_performed=True)
    assert sorted(path.name for path in o.lasting.iterdir()) == before


def inputs_send_refuses(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # A standalone action joins no session, and a passphrase would be kept in clear: send refuses
    # both before it writes anything. An input in flight that holds a passphrase (an earlier version
    # of this code took it), recovered, leaves it in none of the host's records.
    o = Ledger(host, tmp_path)
    for taken in ({"standalone": True}, {"key_passphrase": "correct horse"}):
        with pytest.raises(ValueError, match="send takes no standalone action .* and no key_passphrase"):
            host.send(o.project, o.lasting, dict(STEPS["note"](host), **taken), *KEYS)
    assert not (o.project / "ozra-local-data" / "audit.jsonl").exists()
    assert host.sessions_in_flight(o.project) == [] and o.performed() == []
    in_flight_when_free(host, o.project, dict(STEPS["note"](host), key_passphrase="correct horse"))
    assert o.recover("step") == ["allowed"] and o.performed() == ["note"]
    written = [path for folder in (o.project, o.lasting) for path in folder.rglob("*") if path.is_file()]
    assert not [path for path in written if b"correct horse" in path.read_bytes()]


def both_put_back_with_a_staged_call(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # A call's link reached the chain and its cursor stayed staged when the process died; the
    # project and the lasting records are backed up then. The host came back, recovered the note
    # and acted on it. Both are put back: Restoring's first step settles the note as performed,
    # the second settles the session, and the session goes on; the note is acted on once.
    o = Ledger(host, tmp_path)
    assert o.send(STEPS["mail"](host), "mail") == "allowed"
    cursor = host.cursor_path(o.project, "step")
    committed = json.loads(cursor.read_bytes())
    in_flight_when_free(host, o.project, STEPS["note"](host),
                        lambda sent: _core.process(json.dumps(sent).encode(), str(o.project)))
    link = json.loads(host.session_links(o.project, "step")[-1])
    cursor.write_text(json.dumps(dict(committed, pending_push=link), indent=2))  # its commit's last step never came
    o.back_up()
    lasting_backup = shutil.copytree(o.lasting, tmp_path / "lasting-backup")
    assert o.recover("step") == ["found"]
    o.put_back()
    shutil.rmtree(o.lasting)
    shutil.copytree(lasting_backup, o.lasting)
    [(record, _)] = host.records_in_flight(o.project, "step")
    assert host.performed_in_flight(o.project, o.lasting, record) is True  # step 1: the note, shown performed
    assert o.recover("step") == ["performed"]  # step 2
    assert o.send(host.tool_action("add_note", {"note": "call the bank again"}, "support", **WHO), "note-2") == "allowed"
    assert o.performed() == ["mail", "note", "note-2"]


def denied_road_put_back(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # A change of keys closes an undecided refund and parks it again, where a person denies it. The
    # project is put back from before the change: the road is parked nowhere, and is listed until
    # the operator ends it where it is, as the approvers' records say; nothing is parked again.
    o = Ledger(host, tmp_path)
    first = o.pay_step("refund")
    o.back_up()
    goes_on, road_at = host.record_lost_fire(o.project, o.lasting, "refund", first["action_spec"], "refund-2", ROAD_AT)
    host.decide(o.project, {"session_id": "refund", "kind": "denied", "decided_at": road_at,
                            "reason": f"closed before a change of keys; parked again in session {goes_on}"})
    change_keys(host, o.project)
    action, _ = o.tokens["refund"]
    o.park(action, goes_on)
    host.decide(o.project, {"session_id": goes_on, "kind": "denied", "reason": "finance: denied, ticket FIN-9",
                            "decided_at": "2026-01-01T13:00:00Z"})
    o.put_back()
    assert host.carried_unparked(o.project, o.lasting) == [("refund", first["action_spec"], goes_on, road_at)]
    host.record_road_ended(o.project, o.lasting, "refund", "denied in session refund-2: finance, ticket FIN-9")
    host.record_road_ended(o.project, o.lasting, "refund", "again")  # run again: nothing changes
    assert host.carried_unparked(o.project, o.lasting) == []
    with pytest.raises(RuntimeError, match="holds no road"):
        host.record_road_ended(o.project, o.lasting, "pay-ana", "no road")
    assert o.resume_all() == {"refund": "replay", goes_on: "refused"} and o.performed() == []


def receipts_for_the_auditor(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # The project alone put back from a backup: the mail, the note and the row performed since are
    # in no chain, and no bundle holds them; the record of performed actions gives each, and each
    # verifies on its own with the operator key pinned. A link of the chains is not given again.
    o = Ledger(host, tmp_path)
    o.back_up()
    for what in ("mail", "note", "row"):
        assert o.send(dict(STEPS[what](host), session_id=f"step-{what}"), what) == "allowed"
    o.put_back()
    assert o.send(host.tool_action("add_note", {"note": "after the restore"}, "support", account="acct-7",
                                   session_id="step-note"), "note-2") == "allowed"
    beyond = host.receipts_beyond_chains(o.project, o.lasting)
    assert sorted(json.loads(line)["content"]["session_id"] for line in beyond) == ["step-mail", "step-note", "step-row"]
    assert all(host.verify_pinned(line, KEYS[0]) for line in beyond)


class ClosesWithEIO:
    """A file whose close fails with EIO once it has closed (as Linux's may, on NFS)."""

    def __init__(self, opened: typing.Any):
        self.opened = opened

    def __getattr__(self, name: str) -> typing.Any:
        return getattr(self.opened, name)

    def __enter__(self) -> "ClosesWithEIO":
        return self

    def __exit__(self, *_: typing.Any) -> None:
        self.close()

    def close(self) -> None:
        self.opened.close()
        raise OSError(errno.EIO, "Input/output error")


def close_fails_after_perform(host: types.ModuleType, tmp_path: pathlib.Path, monkeypatch: Patch) -> None:
    # The record's file cannot be closed once the payment was made: resume_once answers the fire,
    # never a raise, which would say that nothing was performed. Paid once.
    o = Ledger(host, tmp_path)
    o.pay_step("pay-ana")
    o.person_decides()
    lasting = host.lasting_records(o.project, o.lasting).resolve()

    def opened(path: typing.Any, mode: str = "r", *arguments: typing.Any, **named: typing.Any) -> typing.Any:
        held = open(path, mode, *arguments, **named)  # the record's lock is taken on it open to read and write
        return ClosesWithEIO(held) if mode == "r+b" and pathlib.Path(path).resolve().is_relative_to(lasting) else held

    monkeypatch.setattr(host, "open", opened, raising=False)
    assert o.resume_all() == {"pay-ana": "fire"}
    monkeypatch.undo()
    assert o.resume_all() == {"pay-ana": "replay"} and o.performed() == ["pay:pay-ana"]


def small_refusals(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # An export before the lasting records are named: refused in words that say what to do, and no
    # tally made. A host that runs past the brackets of an IPv6 address: refused.
    nowhere = tmp_path / "lasting-not-made"
    with pytest.raises(ValueError, match=r"name the host's lasting records \(lasting_records\)"):
        host.export_action("report-7", 10, "https://files.corp.example/in", nowhere / "export-tally.sqlite", **WHO)
    assert not nowhere.exists()
    for url in ("https://[::1]x/v2/tickets", "https://x[::1]/v2/tickets"):
        with pytest.raises(ValueError, match="URL readers read this URL differently"):
            host.http_action(urllib.request.Request(url), "support", {"::1": {("https", 443)}}, **WHO)


def recovery_among_workers(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # Four workers send notes without an instant into one shared session, one after the other; the
    # recovery of that session gets in while they send, and each worker goes on after it.
    o = Ledger(host, tmp_path)
    stop, sent = FORK.Event(), FORK.Value("i", 0)

    def worker(number: int) -> None:
        step = 0
        while not stop.is_set():
            host.send(o.project, o.lasting, host.tool_action("add_note", {"note": f"{number}.{step}"}, "support",
                                                            account="acct-7", session_id="one-for-all"), *KEYS)
            step += 1
            with sent.get_lock():
                sent.value += 1

    workers = [FORK.Process(target=worker, args=(number,)) for number in range(4)]
    for process in workers:
        process.start()
    try:
        while sent.value < 20:  # the workers under way
            time.sleep(0.05)
        recovered: list[typing.Any] = []
        recovery = threading.Thread(target=lambda: recovered.append(
            host.recover_in_flight(o.project, o.lasting, "one-for-all", *KEYS)))
        recovery.start()
        recovery.join(120)  # a generous bound: a recovery kept out waits for ever
        assert not recovery.is_alive() and recovered == [[]]
        assert all(process.is_alive() for process in workers)
        after = sent.value
        while sent.value < after + 8:  # and they go on
            time.sleep(0.05)
    finally:
        stop.set()
        for process in workers:
            process.join(60)
    assert [process.exitcode for process in workers] == [0, 0, 0, 0]
    assert host.sessions_in_flight(o.project) == []


# The guide's roads in a child interpreter whose flock is a record lock of the process, as an NFS
# client takes it (test_record_locks's shim): a send, a recovery, a park, a decision, a fire and two
# rotations of the audit log, the second after a kill left a torn line at the log's end.
NFS_ROADS = """
    import importlib.util, json, pathlib, sys
    spec = importlib.util.spec_from_file_location("ozra_host", sys.argv[1])
    host = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(host)
    project, lasting, keys = pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]), sys.argv[4:6]
    rotations = host.lasting_records(project, lasting) / "audit-rotations.jsonl"

    def note(text):
        return {"verb": "tool_call", "tool_name": "add_note", "workflow": "wf", "account": "a",
                "session_id": "s", "fields": {"note": text}}

    answers = [host.send(project, lasting, note("first"), *keys)["status"]]
    with host.session_lock(project, "s"):
        host.record_in_flight(project, note("died in flight"))
    answers += [answer["status"] for _, _, answer in host.recover_in_flight(project, lasting, "s", *keys)]
    pay = json.dumps({"verb": "tool_call", "tool_name": "pay", "workflow": "wf", "account": "a",
                      "fields": {"amount": "12.00"}, "reclassify": False}).encode()
    parked = host.park(project, lasting, pay, "pay", lambda kept: None)
    host.decide(project, {"session_id": "pay", "kind": "approved", "reason": "ok", "decided_at": "2026-01-01T10:00:00Z"})
    answers.append(host.resume_once(project, lasting, pay, parked, lambda: None)["decision"])
    pins = [host.rotate_audit_log(project, rotations)]
    answers.append(host.send(project, lasting, note("second"), *keys)["status"])
    with open(project / "ozra-local-data" / "audit.jsonl", "ab") as log:
        log.write(b'{"seq": 9, "pre')
    pins.append(host.rotate_audit_log(project, rotations))
    answers.append(host.audit_series_verifies(project / "ozra-local-data", rotations, tuple(pins[-1])))
    print(json.dumps(answers))
"""


def roads_on_nfs(host: types.ModuleType, tmp_path: pathlib.Path, _: Patch) -> None:
    # Where flock is a record lock of the process, each road keeps every lock it takes (no close
    # of another descriptor of a locked file lets it go) and answers as on a local disk.
    shim = preload_shim.build(tmp_path, RECORD_LOCK_SHIM)
    project = keyed_project(tmp_path / "project", ALLOW_TOOLS)
    report = tmp_path / "report"
    answers = json.loads(finished(under_shim(shim, report, textwrap.dedent(NFS_ROADS), guide_code.HOST_FILE, project,
                                             tmp_path / "lasting", *KEYS)))
    assert answers == ["allowed", "allowed", "fire", "allowed", True]
    assert lost_locks(report) == []


Row = typing.Callable[[types.ModuleType, pathlib.Path, Patch], None]
ROWS: dict[str, Row] = {
    "a park listed by a restarted process while it is being made": live_park_listed,
    **{f"a lock the file system refuses under a recovery ({errno.errorcode[error]})":
       functools.partial(passing_failure_under_recovery, error) for error in (errno.ENOLCK, errno.EBADF)},
    "the lasting records on a file system that takes no lock": lasting_locks_refused,
    "a standalone action, and a passphrase, given to send": inputs_send_refuses,
    "the project and the lasting records put back with a call's receipt staged": both_put_back_with_a_staged_call,
    "a road of a change of keys denied, then the project put back from before the change": denied_road_put_back,
    "the receipts of what was performed since the backup the project was put back from": receipts_for_the_auditor,
    "a close that fails once the payment is made": close_fails_after_perform,
    "an export before its tally's folder exists, and a host past its brackets": small_refusals,
    "a recovery among four workers sending in its session": recovery_among_workers,
    "the roads where flock is a record lock of the process, as on NFS": roads_on_nfs,
}


@pytest.mark.parametrize("row", ROWS)
def test_each_road_ends_once(host: types.ModuleType, tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch,
                             row: str) -> None:
    ROWS[row](host, tmp_path, monkeypatch)
