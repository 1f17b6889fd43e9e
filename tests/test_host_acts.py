"""One act is one record in examples/ozra_host.py: each row through the host file's own functions,
imported as a module, with a ledger outside them of what was performed and of who was asked.

The rows meet a step sent again with its act spelled otherwise (recipients in another order, a
domain's case, a number as 25.0, a query's value as True, a JSON body's names in another order,
a retry's metrics, an earlier attempt's error), another act under one session, another order
in a session whose order was performed (after a restore, by process_suspend, by a project that
shares the lasting records), a step sent again after a change of keys, an export page in flight
in an earlier release at the upgrade, lasting records put back from a backup taken before the
upgrade, and the fills: a request's target as the client sends it, and a statement's
placeholders as sqlite3 reads them."""
import contextlib
import json
import pathlib
import shutil
import sqlite3
import types
import typing
import urllib.request

import pytest

from ozra import _core
from test_host_fill import serve, wire  # noqa: F401 (wire: a fixture)
from test_host_file import change_keys
from test_host_performed import AT, INSERT, LATER, SHARE, STEPS, TICKET, WHO, Ledger, host, release  # noqa: F401
from test_host_roads import APPROVED, KEYS, ORDER

Patch = pytest.MonkeyPatch
Wire = list[dict[str, typing.Any]]
# Beside the policy of the ledger, a rule that lets the support workflow post tickets.
POSTS_TICKETS = ("[[rule]]\nid = 'support-posts-tickets'\norder = 0\nenabled = true\n"
                 "subject = { kind = 'workflow', value = 'support' }\nverb = 'http_request'\n"
                 "scope = 'api.tickets.example'\nconditions = [{ field = 'http_method', op = 'in', value = ['POST'] }]\n"
                 "decision = 'allow'\n\n")
NEW_KEYS = (_core.key_from_seed(bytes([11]) * 32).public_key_b64(), _core.key_from_seed(bytes([13]) * 32).public_key_b64())


def ledger(host: types.ModuleType, folder: pathlib.Path) -> Ledger:
    o = Ledger(host, folder)
    o.project.joinpath("ozra.toml").write_text(POSTS_TICKETS + o.project.joinpath("ozra.toml").read_text())
    return o


def post(body: bytes) -> urllib.request.Request:
    return urllib.request.Request("https://api.tickets.example/v2/tickets", data=body, method="POST",
                                  headers={"Content-Type": "application/json"})


# Each: the act as a step first sends it, and as the step sends it again, spelled otherwise.
SPELLED: dict[str, tuple[str, typing.Callable[[types.ModuleType], typing.Any], typing.Callable[[types.ModuleType],
                                                                                               typing.Any]]] = {
    "recipients in another order": ("mail", lambda h: h.mail_action(["ana@corp.example", "rui@corp.example"], **WHO),
                                    lambda h: h.mail_action(["rui@corp.example", "ana@corp.example"], **WHO)),
    "a domain's case": ("mail", lambda h: h.mail_action("ana@corp.example", **WHO),
                        lambda h: h.mail_action("ana@Corp.Example", **WHO)),
    "; for ,": ("mail", lambda h: h.mail_action("ana@corp.example, rui@corp.example", **WHO),
                lambda h: h.mail_action("ana@corp.example;rui@corp.example", **WHO)),
    "25 and 25.0": ("note", lambda h: h.tool_action("add_note", {"note": "call", "minutes": 25}, "support", **WHO),
                    lambda h: h.tool_action("add_note", {"note": "call", "minutes": 25.0}, "support", **WHO)),
    **{f"a query's value 1 as {again!r}": ("row", lambda h: h.sql_action(INSERT, [1], **WHO),
                                            lambda h, again=again: h.sql_action(INSERT, [again], **WHO))
       for again in (1.0, True)},
    "a JSON body's names in another order": (
        "request", lambda h: h.http_action(post(b'{"title": "refund", "priority": 2}'), "support", **WHO),
        lambda h: h.http_action(post(b'{"priority":2.0,"title":"refund"}'), "support", **WHO)),
    "the retry's metrics": ("note", lambda h: STEPS["note"](h),
                            lambda h: dict(STEPS["note"](h), metrics={"retries": 1, "duration_ms": 900})),
    "the earlier attempt's error": ("note", lambda h: STEPS["note"](h),
                                    lambda h: dict(STEPS["note"](h), error="timed out after 30 s")),
}


def spelled_otherwise(case: str, restored: bool, host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path,
                      _: Patch) -> None:
    # The step's act performed; sent again, spelled otherwise (and, with `restored`, once the project
    # alone was put back from a backup taken before it): one act, answered from the record, done once.
    serve(host, {})
    what, first, again = SPELLED[case]
    o = ledger(host, tmp_path)
    o.back_up()
    assert host.same_act(first(host), again(host))
    assert o.send(dict(first(host), clock_override=AT), what) == "allowed"
    if restored:
        o.put_back()
    assert o.send(dict(again(host), clock_override=LATER), what) == "performed"
    assert o.performed() == [what]


def another_act_in_one_session(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # A mail sent; the step writes its body again with one more blank: another act to its reader,
    # which the module takes as the session's action. The refusal names both readings, and neither
    # sends it.
    o = ledger(host, tmp_path)
    assert o.send(host.mail_action("ana@corp.example", body="Attached.", **WHO), "mail") == "allowed"
    with pytest.raises(_core.OzraError) as refused:
        o.send(host.mail_action("ana@corp.example", body="Attached. ", **WHO), "mail")
    assert ("the answer to another act (see \"What one session holds\"): if this step retries that act, spelled "
            "otherwise, it was done, and is not to be sent again; if it is another act, send it in a session of its "
            "own; nothing was sent") in str(refused.value)
    assert o.performed() == ["mail"]


def acts_told_apart(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # What the world tells apart stays two acts: another recipient, another number, another body,
    # a text for a number, a mail's recipient moved to its cc.
    pairs = [(lambda h: h.mail_action("ana@corp.example", **WHO), lambda h: h.mail_action("rui@corp.example", **WHO)),
             (lambda h: h.mail_action("ana@corp.example", **WHO),
              lambda h: h.mail_action("", cc="ana@corp.example", **WHO)),
             (lambda h: h.tool_action("add_note", {"minutes": 25}, "support", **WHO),
              lambda h: h.tool_action("add_note", {"minutes": 25.5}, "support", **WHO)),
             (lambda h: h.tool_action("add_note", {"minutes": 25}, "support", **WHO),
              lambda h: h.tool_action("add_note", {"minutes": "25"}, "support", **WHO)),
             (lambda h: h.tool_action("add_note", {"done": True}, "support", **WHO),
              lambda h: h.tool_action("add_note", {"done": 1}, "support", **WHO)),
             (lambda h: h.http_action(post(b'{"a": 1}'), "support", **WHO),
              lambda h: h.http_action(post(b'{"a": 1, "a": 2}'), "support", **WHO)),
             (lambda h: h.mail_action("Ana@corp.example", **WHO), lambda h: h.mail_action("ana@corp.example", **WHO))]
    for one, other in pairs:
        assert not host.same_act(one(host), other(host))


def proposed(o: Ledger, amount: str) -> bytes:
    """A payment step's order for `amount`, sent as the fleet sends it to session S and sent to a
    human: the action as process signed it, to park."""
    answer = o.host.send(o.project, o.lasting, o.host.payment_action(dict(ORDER, amount=amount), account="acct-7",
                                                                     session_id="S"), *KEYS)
    assert answer["status"] == "suspended", answer
    return typing.cast(bytes, o.host.as_signed(answer["receipt"]["content"]["action"]))


def another_order(how: str, host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # A payment of 100 EUR made in session S. Then another order of 4,900 EUR comes to S: proposed
    # by the step once the project alone is put back, in this project, or in a second project given
    # the same lasting records. park refuses it, naming both readings, before any person is asked;
    # parked there all the same by the module alone and approved, resume_once refuses it before
    # the module writes its completion. It is never answered "replay", and only the first is paid.
    o = ledger(host, tmp_path)
    o.back_up()
    o.park(proposed(o, "100.00"), "S")
    o.person_decides()
    assert o.resume_all() == {"S": "fire"}
    where = o
    if how == "the project alone put back":
        o.put_back()
    elif how == "a second project with the same lasting records":
        where = ledger(host, tmp_path / "second")
        where.lasting = o.lasting
    other = proposed(where, "4900.00")
    with pytest.raises(RuntimeError, match="a session parks one order, once") as refused:
        where.park(other, "S")
    assert ("If this one is that order, parked again (its committed values committed afresh, or its step sent again "
            "once a restore took its park back), it is done, and not to be performed again; if it is another order "
            "(or of another project that shares these lasting records: give each project its own), park it in a "
            "session of its own; nothing was parked") in str(refused.value)
    assert o.asked == ["S"] and ("S" not in where.tokens if where is not o else True)
    parked = json.loads(_core.process_suspend(other, str(where.project), "S", "1h", "2030-01-01T00:00:00Z", "deny",
                                              "none", b""))
    host.decide(where.project, dict(APPROVED, session_id="S"))
    before = where.kinds("S")
    with pytest.raises(RuntimeError, match="nothing was asked or performed"):
        host.resume_once(where.project, where.lasting, other, parked, where.perform("pay:S-4900"))
    assert where.kinds("S") == before  # no completion of an order never performed
    assert o.performed() == ["pay:S"] and (where is o or where.performed() == [])


def after_a_change_of_keys(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # A mail and a note done in a step's session; the keys change; the step, sent again, goes on in
    # a new session recorded as going on from the first: each found there, done once.
    o = ledger(host, tmp_path)
    for what in ("mail", "note"):
        assert o.send(STEPS[what](host), what) == "allowed"
    change_keys(host, o.project)
    host.session_goes_on(o.project, o.lasting, "step", "step-2")
    host.session_goes_on(o.project, o.lasting, "step", "step-2")  # run again: nothing changes
    with pytest.raises(RuntimeError, match="goes on from session step already"):
        host.session_goes_on(o.project, o.lasting, "other", "step-2")
    for what in ("mail", "note"):
        assert host.send(o.project, o.lasting, dict(STEPS[what](host), session_id="step-2"), *NEW_KEYS)[
            "status"] == "performed"
    assert o.performed() == ["mail", "note"]


def page_in_flight_at_the_upgrade(commit: str, called: bool, host: types.ModuleType, wire: Wire,
                                  tmp_path: pathlib.Path, _: Patch) -> None:
    # An earlier release records a page in flight and dies (before its call, or after it). The
    # upgrade; the step runs again before the recovery: the page filled here (its count grown) is
    # exported; the recovery then finds it in the record of performed actions, and it goes once.
    earlier = release(commit)
    o = ledger(earlier, tmp_path)
    tally = earlier.lasting_records(o.project, o.lasting) / "export-tally.sqlite"
    page = earlier.export_action("report-7", 20000, SHARE, tally, account="acct-7", session_id="report-7-1")
    o.died_in_flight(page, called=called)
    o.host = host
    host.carry_records_forward(o.project, o.lasting)
    again = host.export_action("report-7", 20000, SHARE, tally, account="acct-7", session_id="report-7-1")
    assert o.send(again, "rows:20000") == "allowed"
    assert o.recover("report-7-1") == ["performed"]
    assert o.performed() == ["rows:20000"] and host.sessions_in_flight(o.project) == []


def lasting_put_back_from_before_the_upgrade(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path,
                                             _: Patch) -> None:
    # The release before this one sends a note and a mail; the lasting records are backed up, and the
    # upgrade carries them. Lost and put back from that backup, they hold the earlier names again:
    # every road refuses them until carry_records_forward has run again, and then each step sent
    # again is answered, done once.
    earlier = release("e496e94")
    o = ledger(earlier, tmp_path)
    for what in ("note", "mail"):
        assert o.send(STEPS[what](earlier), what) == "allowed"
    saved = shutil.copytree(o.lasting, tmp_path / "lasting-backup")
    o.host = host
    assert host.carry_records_forward(o.project, o.lasting) == 2
    assert o.send(STEPS["note"](host), "note") == "performed"
    shutil.rmtree(o.lasting)
    shutil.copytree(saved, o.lasting)
    for road in (lambda: o.send(STEPS["mail"](host), "mail"), lambda: o.recover("step"), lambda: o.pay_step("pay")):
        with pytest.raises(RuntimeError, match=r"run carry_records_forward\(project, lasting\) once"):
            road()
    assert host.carry_records_forward(o.project, o.lasting) == 2
    for what in ("note", "mail"):
        assert o.send(STEPS[what](host), what) == "performed"
    assert o.performed() == ["note", "mail"]


def targets_the_client_sends(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # A target whose `#` comes before its last: the client sends all but what follows the last, so
    # the method override and the escapes are read there, and refused.
    for url in (f"{TICKET}?x=1#&_method=DELETE#", f"{TICKET}#/%2e%2e/%2e%2e/admin#"):
        with pytest.raises(ValueError, match="take another method|another path"):
            host.http_action(urllib.request.Request(url), "support", **WHO)
        with pytest.raises(ValueError, match="take another method|another path"):
            host.export_action("report-7", 10, url.replace(TICKET, SHARE), tmp_path / "tally.sqlite", **WHO)
    request = urllib.request.Request(f"{TICKET}?x=1#y#z")
    assert request.selector == "/v2/tickets/7?x=1#y"
    assert host.http_action(request, "support", **WHO)["fields"]["query"] == "x=1#y"


def statements_read_once(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # Statements an agent may write to stall a reader that goes back over them: each read once, and
    # refused, as sqlite3 refuses them.
    for statement in ("SELECT " + ":" * 48000, "SELECT " + "$a(" * 16000, "SELECT " + "'" * 48001,
                      "SELECT " + "/*" * 24000 + " ?"):
        with contextlib.closing(sqlite3.connect(":memory:")) as db, pytest.raises(sqlite3.Error):
            db.execute(statement, [])
        with pytest.raises(ValueError):
            host.sql_action(statement, [], **WHO)


def placeholders_as_sqlite3_binds(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path, _: Patch) -> None:
    # A query's values are as many as sqlite3 binds, or the query is refused before it is recorded;
    # one that is filled runs once.
    o = ledger(host, tmp_path)
    with contextlib.closing(sqlite3.connect(tmp_path / "records.sqlite")) as db:
        db.execute('CREATE TABLE t (w TEXT, "a$b" TEXT)')
        for statement, binds in (("UPDATE t SET w = #w", 1), ("SELECT $a(x\u00a0y) || $a FROM t", 2),
                                 ("SELECT a$b FROM t", 0), ("SELECT :a, @a, :a, ?5, ? FROM t", 6)):
            for values in (["x"] * binds, ["x"] * (binds + 1)):
                try:
                    db.execute(statement, values)
                    bound = True
                except sqlite3.ProgrammingError:
                    bound = False
                try:
                    host.sql_action(statement, values, **WHO)
                    filled = True
                except ValueError:
                    filled = False
                assert filled is bound, (statement, values)


Row = typing.Callable[[types.ModuleType, Wire, pathlib.Path, Patch], None]
ROWS: dict[str, Row] = {
    **{f"a step sent again, {case}{', after the project alone was put back' if restored else ''}":
       (lambda host, wire, tmp_path, patch, case=case, restored=restored:
        spelled_otherwise(case, restored, host, wire, tmp_path, patch))
       for case in SPELLED for restored in (False, True)},
    "another act in one session: both readings": another_act_in_one_session,
    "acts the world tells apart": acts_told_apart,
    **{f"another order in a session whose order was performed: {how}":
       (lambda host, wire, tmp_path, patch, how=how: another_order(how, host, wire, tmp_path, patch))
       for how in ("the project alone put back", "parked by process_suspend",
                   "a second project with the same lasting records")},
    "a mail and a note sent again after a change of keys": after_a_change_of_keys,
    **{f"an export page in flight in {commit} at the upgrade{', its call made' if called else ''}":
       (lambda host, wire, tmp_path, patch, commit=commit, called=called:
        page_in_flight_at_the_upgrade(commit, called, host, wire, tmp_path, patch))
       for commit in ("78058b9", "f61c1f2", "e496e94", "0803ff9") for called in (False, True)},
    "the lasting records put back from a backup taken before the upgrade": lasting_put_back_from_before_the_upgrade,
    "a target with a # before its last": targets_the_client_sends,
    "statements that stalled a reader": statements_read_once,
    "placeholders as sqlite3 binds them": placeholders_as_sqlite3_binds,
}


@pytest.mark.parametrize("row", ROWS)
def test_one_act_is_one_record(host: types.ModuleType, wire: Wire, tmp_path: pathlib.Path,
                               monkeypatch: pytest.MonkeyPatch, row: str) -> None:
    ROWS[row](host, wire, tmp_path, monkeypatch)
