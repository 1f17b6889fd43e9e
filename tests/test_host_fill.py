"""What examples/ozra_host.py fills is what the host's client sends, to the server a rule
names, and no agent writes what decides for it: one table of rows, each through the host
file's functions, imported as a module, with the host's own client (urllib, through
NO_REDIRECTS, and sqlite3 for a query) against a local server that counts what arrives. The
client's connections are routed to that server whatever host and port a URL names, so that
every request the host sends is counted, and nothing else is.

Beside it stands the host file of the previous release (tests/earlier), for an upgrade from
it with the answers it recorded, and for going back to it."""
import functools
import http.server
import importlib.machinery
import importlib.util
import json
import pathlib
import shutil
import socket
import sqlite3
import threading
import types
import typing
import urllib.error
import urllib.request

import pytest

import guide_code
from ozra import _core
from project_support import DECISION_SEED, IDENTITY_SEED, in_flight_when_free, keyed_project

KEYS = (_core.key_from_seed(IDENTITY_SEED).public_key_b64(), _core.key_from_seed(DECISION_SEED).public_key_b64())
POLICY = guide_code.POLICY_FILE.read_text()
EARLIER_FILE = pathlib.Path(__file__).parent / "fixtures" / "earlier_release" / "ozra_host.78058b9.py.txt"
WHO = {"account": "acct-7", "session_id": "s"}
TICKETS = "http://api.tickets.example/v2/tickets"
ADMISSIONS = "SELECT ward, admitted_on FROM admissions WHERE patient_name = ?"

Action = dict[str, typing.Any]


def imported(path: pathlib.Path, name: str) -> types.ModuleType:
    """A host file, imported afresh as the module `name`."""
    loader = importlib.machinery.SourceFileLoader(name, str(path))
    spec = importlib.util.spec_from_loader(name, loader)
    assert spec is not None
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


@pytest.fixture
def wire(monkeypatch: pytest.MonkeyPatch) -> typing.Iterator[list[dict[str, typing.Any]]]:
    """What reaches the local server: each request's method, Host header, path, headers and body,
    in order; every connection the client opens goes there, and no proxy stands between."""
    for proxy in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        monkeypatch.delenv(proxy, raising=False)
    arrived: list[dict[str, typing.Any]] = []

    class Counts(http.server.BaseHTTPRequestHandler):
        def arrives(self) -> None:
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            arrived.append({"method": self.command, "host": self.headers["Host"], "path": self.path,
                            "headers": dict(self.headers), "body": body})
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()

        do_GET = do_POST = do_PUT = do_HEAD = arrives

        def log_message(self, *args: typing.Any) -> None:
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Counts)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    connect = socket.create_connection
    monkeypatch.setattr(socket, "create_connection",
                        lambda address, *rest, **named: connect(server.server_address, *rest, **named))
    try:
        yield arrived
    finally:
        server.shutdown()
        server.server_close()


@pytest.fixture
def host(wire: list[dict[str, typing.Any]]) -> types.ModuleType:
    """This version's host file, imported once the proxies are gone (NO_REDIRECTS reads them)."""
    return imported(guide_code.HOST_FILE, "ozra_host")


@pytest.fixture
def earlier(wire: list[dict[str, typing.Any]]) -> types.ModuleType:
    """The previous release's host file."""
    return imported(EARLIER_FILE, "ozra_host_earlier")


class Site:
    """A project under the policy we recommend, with its lasting records beside it, run by one
    version of the host file (`code`); several may run the same folder one after the other."""

    def __init__(self, code: types.ModuleType, folder: pathlib.Path):
        self.code, self.project, self.lasting = code, folder / "project", folder / "lasting"
        if not self.project.exists():
            keyed_project(self.project, POLICY)

    def send(self, action: Action, perform: typing.Callable[[], object]) -> str:
        """Sends the action as the fleet does, and performs it when the answer says to act on it."""
        answer = self.code.send(self.project, self.lasting, action, *KEYS)
        if answer["status"] in ("allowed", "found"):
            perform()
        return typing.cast(str, answer["status"])

    def fetch(self, request: urllib.request.Request, at: str | None = None, **who: str) -> str:
        """A request the agent asks for, filled (at the instant `at`, when it has its own), sent,
        and made by the host's client: what the host answered ("refused" by the fill function,
        "failed" when the client raised), or the answer's status."""
        try:
            action = self.code.http_action(request, "support", **{**WHO, **who})
        except ValueError:
            return "refused"
        if at is not None:
            action["clock_override"] = at

        def perform() -> None:
            self.code.NO_REDIRECTS.open(request, timeout=10).close()

        try:
            return self.send(action, perform)
        except (UnicodeEncodeError, TypeError, urllib.error.URLError):
            return "failed"


def serve(code: types.ModuleType, servers: dict[str, set[tuple[str, int]]]) -> None:
    """Names the servers of each host in SERVED_ON, in the form the host file `code` takes: per
    host, or, in the previous release, one set for every host."""
    code.SERVED_ON = servers if isinstance(code.SERVED_ON, dict) else set().union(*servers.values())


def get(url: str, **headers: typing.Any) -> urllib.request.Request:
    return urllib.request.Request(url, headers=headers)


def paths(wire: list[dict[str, typing.Any]]) -> list[str]:
    return [arrived["path"] for arrived in wire]


# ---- what the client cannot send ----

# A request the agent asks for that urllib cannot send as given: it raises before a byte is
# sent (True), or sends it otherwise than written (False).
UNSENDABLE = {
    "an Accept with a euro sign": ({"headers": {"Accept": "application/json;q=0.9 \u20ac"}}, True),
    "a curly-quoted Content-Type": ({"headers": {"Content-Type": "\u201capplication/json\u201d"}}, True),
    "an Accept-Language in Japanese": ({"headers": {"Accept-Language": "\u65e5\u672c\u8a9e"}}, True),
    "an Accept-Language in Latin-1": ({"headers": {"Accept-Language": "fran\u00e7ais"}}, False),
    "a header value null": ({"headers": {"Accept": None}}, True),
    "a header value that is a list": ({"headers": {"Accept": ["application/json"]}}, True),
    "a header value that is a number": ({"headers": {"Accept": 7.5}}, True),
    "a method outside ASCII": ({"method": "G\u00c9T"}, True),
    "a method with a blank": ({"method": "G ET"}, False),
}


def unsendable(details: dict[str, typing.Any], client_raises: bool, host: types.ModuleType,
               earlier: types.ModuleType, wire: list[dict[str, typing.Any]], tmp_path: pathlib.Path) -> None:
    # The host fills none of it, so nothing is allowed, recorded or sent; the request as it can be
    # sent is then made once, in the same session.
    serve(host, {"api.tickets.example": {("http", 80)}})
    site = Site(host, tmp_path)
    if client_raises:
        with pytest.raises((UnicodeEncodeError, TypeError)):
            host.NO_REDIRECTS.open(urllib.request.Request(f"{TICKETS}/7", **details), timeout=10)
    assert site.fetch(urllib.request.Request(f"{TICKETS}/7", **details)) == "refused"
    assert site.fetch(get(f"{TICKETS}/7", Accept="application/json")) == "allowed"
    assert [(arrived["method"], arrived["path"], arrived["headers"]["Accept"]) for arrived in wire] == [
        ("GET", "/v2/tickets/7", "application/json")]


def null_then_none(host: types.ModuleType, earlier: types.ModuleType, wire: list[dict[str, typing.Any]],
                   tmp_path: pathlib.Path) -> None:
    # A header value null is no text; the text "None" is another input, sent as written.
    serve(host, {"api.tickets.example": {("http", 80)}})
    site = Site(host, tmp_path)
    assert site.fetch(get(f"{TICKETS}/7", Accept=None)) == "refused"
    assert site.fetch(get(f"{TICKETS}/7", Accept="None")) == "allowed"
    assert [arrived["headers"]["Accept"] for arrived in wire] == ["None"]


def sql_values(host: types.ModuleType, earlier: types.ModuleType, wire: list[dict[str, typing.Any]],
               tmp_path: pathlib.Path) -> None:
    # The driver itself says what it binds. A value it cannot bind (an object, a list) is never
    # filled, so the corrected query, the same statement in the same session, runs once. What it
    # binds is filled, and values it binds differently are never one input.
    site = Site(host, tmp_path)
    with sqlite3.connect(tmp_path / "records.sqlite") as db:
        db.execute("CREATE TABLE admissions (ward TEXT, admitted_on TEXT, patient_name TEXT)")
        db.execute("INSERT INTO admissions VALUES ('3', '2026-01-02', 'Jane Doe')")
        ran: list[list[typing.Any]] = []
        for unbound in ({"name": "Jane Doe"}, ["Jane Doe"]):
            with pytest.raises(sqlite3.Error):
                db.execute(ADMISSIONS, [unbound])
            with pytest.raises(ValueError):
                host.sql_action(ADMISSIONS, [unbound], **WHO)
        with pytest.raises(ValueError):
            host.sql_action(ADMISSIONS, [float("nan")], **WHO)  # bound, as NULL
        query = host.sql_action(ADMISSIONS, ["Jane Doe"], **WHO)
        assert site.send(query, lambda: ran.append(db.execute(ADMISSIONS, ["Jane Doe"]).fetchall())) == "allowed"
        assert ran == [[("3", "2026-01-02")]]
        bound = {"a text": "78", "a whole number": 78, "a number": 78.0, "bytes": b"78", "bytes of that text": b"x",
                 "a text of them": "x", "a truth": True, "null": None, "the text None": "None"}
        filled = {name: host.sql_action("SELECT ?", [value], **WHO) for name, value in bound.items()}
        for value in bound.values():
            assert db.execute("SELECT ?", [value]).fetchall() == [(value,)]  # the driver binds it as given
        for one, other in (("a text", "a whole number"), ("a text", "bytes"), ("bytes of that text", "a text of them"),
                           ("a whole number", "a truth"), ("null", "the text None")):
            assert not host.same_act(filled[one], filled[other]), (one, other)
        # A number by its value, and a truth as the 1 the driver binds it as: one act.
        assert host.same_act(filled["a whole number"], filled["a number"])
        assert host.same_act(host.sql_action("SELECT ?", [True], **WHO), host.sql_action("SELECT ?", [1.0], **WHO))


# Arguments of the agent's of a type the function does not take: each refused with ValueError,
# never another exception.
def as_agent(fill: str, *arguments: typing.Any, **named: typing.Any) -> typing.Callable[[types.ModuleType,
                                                                                        pathlib.Path], object]:
    return lambda host, work: getattr(host, fill)(*arguments, **named)


def with_header(name: object, value: object) -> urllib.request.Request:
    request = urllib.request.Request(f"{TICKETS}/7")
    request.headers[typing.cast(str, name)] = typing.cast(str, value)
    return request


def in_work(fill: str, path: object, *rest: object) -> typing.Callable[[types.ModuleType, pathlib.Path], object]:
    return lambda host, work: getattr(host, fill)(path, *rest, str(work), str(work), **WHO)


def an_export(task: object = "task-7", rows: object = 10, destination: object = "https://files.corp.example/in",
              ) -> typing.Callable[[types.ModuleType, pathlib.Path], object]:
    return lambda host, work: host.export_action(task, rows, destination, work / "tally.sqlite", **WHO)


SHARE = "https://files.corp.example/in"
WRONG_TYPES: dict[str, list[typing.Callable[[types.ModuleType, pathlib.Path], object]]] = {
    "http_action": [
        as_agent("http_action", f"{TICKETS}/7", "support", **WHO), as_agent("http_action", None, "support", **WHO),
        as_agent("http_action", urllib.request.Request(f"{TICKETS}/7", data=b"{}", method=typing.cast(str, 5)),
                 "support", **WHO),
        as_agent("http_action", with_header(5, "application/json"), "support", **WHO),
        as_agent("http_action", with_header("Accept", b"application/json"), "support", **WHO),
        as_agent("http_action", urllib.request.Request(f"{TICKETS}/7"), 5, **WHO),
        as_agent("http_action", urllib.request.Request(f"{TICKETS}/7", data=typing.cast(bytes, "{}"), method="POST"),
                 "support", **WHO)],
    "mail_action": [
        *[as_agent("mail_action", to, **WHO) for to in (5, {"to": "boss@corp.example"}, b"boss@corp.example")],
        *[as_agent("mail_action", "boss@corp.example", headers=headers, **WHO)
          for headers in (5, ["In-Reply-To"], "In-Reply-To", {5: "<7@corp.example>"}, {"In-Reply-To": 5})],
        *[as_agent("mail_action", "boss@corp.example", **{name: 5}, **WHO) for name in (
            "subject", "body", "reply_to", "sender")]],
    "read_action": [in_work("read_action", path) for path in (None, 5, b"plan.md", "plan\x00.md", ["plan.md"])],
    "declared_write": [*[in_work("declared_write", path, "x") for path in (None, 5, b"plan.md")],
                       *[in_work("declared_write", "plan.md", body) for body in (None, 5, b"x", ["x"])]],
    "command_action": [as_agent("command_action", command, **WHO) for command in (None, 5, ["git", "status"],
                                                                                  b"git status")],
    "sql_action": [*[as_agent("sql_action", statement, [], **WHO) for statement in (None, 5, b"SELECT 1")],
                   *[as_agent("sql_action", ADMISSIONS, values, **WHO) for values in (
                       5, None, "Jane Doe", {"name": "Jane Doe"}, [{"name": "Jane Doe"}], [["Jane Doe"]], [object()],
                       [{1, 2}], [float("inf")])]],
    "tool_action": [*[as_agent("tool_action", tool, {}, "support", **WHO) for tool in (None, 5, ["search"])],
                    *[as_agent("tool_action", "search", arguments, "support", **WHO) for arguments in (
                        ["q"], None, 5, "q", {5: "refunds"}, {"q": b"refunds"}, {"q": {"refunds"}},
                        {"q": float("nan")}, {"q": object()}, {"q": [{7: "refunds"}]})]],
    "payment_action": [as_agent("payment_action", order, **WHO) for order in (
        None, 5, [], "DE89370400440532013000", {"amount": 120}, {"account": 5, "amount": 120, "currency": "EUR"})],
    "export_action": [*[an_export(task=task) for task in (None, 5, ["task-7"])],
                      *[an_export(rows=rows) for rows in (None, "5", 5.5)],
                      *[an_export(destination=destination) for destination in (None, 5, SHARE.encode(), [SHARE])]],
}


def wrong_types(fill: str, host: types.ModuleType, earlier: types.ModuleType, wire: list[dict[str, typing.Any]],
                tmp_path: pathlib.Path) -> None:
    work = tmp_path.resolve() / "work"
    work.mkdir()
    for call in WRONG_TYPES[fill]:
        with pytest.raises(ValueError):
            call(host, work)
    if fill == "export_action":  # nothing counted
        assert host.add_to_tally(work / "tally.sqlite", "task-7", 0) == 0


# ---- the server a rule names ----

def one_host_served_on_http(host: types.ModuleType, earlier: types.ModuleType, wire: list[dict[str, typing.Any]],
                            tmp_path: pathlib.Path) -> None:
    # The ticket API's old status page is served on http, and its sandbox on 8443: named for that
    # host, neither opens another rule's host. The coding workflow's model call, to which the host
    # adds its credentials, goes nowhere on them; nor does an export, unless named for the share.
    serve(host, {"api.tickets.example": {("https", 443), ("https", 8443), ("http", 80)}})
    site = Site(host, tmp_path)
    assert site.fetch(get("http://api.tickets.example/v2/status")) == "allowed"
    for url in ("http://llm.corp.example/v1/chat/completions", "https://llm.corp.example:8443/v1/chat/completions"):
        call = urllib.request.Request(url, data=b'{"model": "m"}', method="POST")
        with pytest.raises(ValueError, match="is not served on"):
            host.http_action(call, "coding", **WHO)
    tally = tmp_path / "tally.sqlite"
    with pytest.raises(ValueError, match="is not served on http port 80"):
        host.export_action("task-7", 2000, "http://files.corp.example/in", tally, **WHO)
    share = {"files.corp.example": {("http", 80)}}
    page = host.export_action("task-7", 2000, "http://files.corp.example/in", tally, served_on=share, **WHO)
    put = urllib.request.Request("http://files.corp.example/in", data=b"ward,admitted_on\n", method="PUT")
    assert site.send(page, lambda: host.NO_REDIRECTS.open(put, timeout=10).close()) == "allowed"
    assert [(arrived["host"], arrived["path"]) for arrived in wire] == [("api.tickets.example", "/v2/status"),
                                                                        ("files.corp.example", "/in")]
    assert not any("Authorization" in arrived["headers"] for arrived in wire)


def export_elsewhere(host: types.ModuleType, earlier: types.ModuleType, wire: list[dict[str, typing.Any]],
                     tmp_path: pathlib.Path) -> None:
    # A page of a task, then a page of the same task and count (no rows) to another destination
    # in the same session: the second is never answered by the first. Refused in its own words as
    # the action the session holds, it goes in a session of its own, and each page arrives once.
    serve(host, {"files.corp.example": {("http", 80), ("http", 8080)}})
    site, tally = Site(host, tmp_path), tmp_path / "tally.sqlite"

    def page(rows: int, destination: str, session: str) -> str:
        export = host.export_action("task-7", rows, destination, tally, account="acct-7", session_id=session)
        put = urllib.request.Request(destination, data=f"{rows} rows\n".encode(), method="PUT")
        return site.send(export, lambda: host.NO_REDIRECTS.open(put, timeout=10).close())

    assert page(2000, "http://files.corp.example/in", "s") == "allowed"
    for elsewhere in ("http://files.corp.example/elsewhere", "http://files.corp.example:8080/in",
                      "http://files.corp.example/in?share=public"):
        with pytest.raises(_core.OzraError, match="the answer to another act .*if it is another act, send it in a session of its own"):
            page(0, elsewhere, "s")
        assert page(0, elsewhere, f"s-{elsewhere}") == "allowed"
    assert [(arrived["host"], arrived["path"], arrived["body"]) for arrived in wire] == [
        ("files.corp.example", "/in", b"2000 rows\n"), ("files.corp.example", "/elsewhere", b"0 rows\n"),
        ("files.corp.example:8080", "/in", b"0 rows\n"), ("files.corp.example", "/in?share=public", b"0 rows\n")]


def spellings_across_a_restore(host: types.ModuleType, earlier: types.ModuleType,
                               wire: list[dict[str, typing.Any]], tmp_path: pathlib.Path) -> None:
    # A GET with its own instant is made; the project is put back from a backup taken before it,
    # the lasting records kept. Sent again in another spelling of its server (the scheme's and the
    # host's letter case, the scheme's own port), it is the same input: "performed", not sent. A
    # final dot, which servers read as the host or as another, is refused; another port is another
    # server, and its request is made.
    serve(host, {"api.tickets.example": {("http", 80), ("http", 8080), ("https", 443)}})
    site = Site(host, tmp_path)
    backup = shutil.copytree(site.project, tmp_path / "backup")
    at = "2026-02-01T10:00:00Z"
    assert site.fetch(get(f"{TICKETS}/7"), at) == "allowed"
    shutil.rmtree(site.project)
    shutil.copytree(backup, site.project)
    for spelled in ("HTTP://API.Tickets.example/v2/tickets/7", "http://api.tickets.example:80/v2/tickets/7",
                    "http://api.tickets.EXAMPLE:0080/v2/tickets/7"):
        assert site.fetch(get(spelled), at) == "performed", spelled
    assert site.fetch(get("http://api.tickets.example./v2/tickets/7"), at) == "refused"
    assert site.fetch(get("http://api.tickets.example:8080/v2/tickets/7"), at) == "allowed"
    assert [(arrived["host"], arrived["path"]) for arrived in wire] == [
        ("api.tickets.example", "/v2/tickets/7"), ("api.tickets.example:8080", "/v2/tickets/7")]
    https = [host.http_action(get(url), "support", **WHO)["fields"]["server"] for url in (
        "https://API.tickets.example/v2/tickets/7", "https://api.tickets.example:443/v2",
        "HTTPS://api.Tickets.example/")]
    assert https == ["https://api.tickets.example"] * 3


# ---- an upgrade from the previous release, and going back to it ----

def upgrade(restored: bool, host: types.ModuleType, earlier: types.ModuleType, wire: list[dict[str, typing.Any]],
            tmp_path: pathlib.Path) -> None:
    # The previous release answers requests (one with its own instant, one without) and dies in the
    # call of a third, its link written. Upgraded, this version answers each from what that one
    # recorded and sends none again, on every road the guide or a refusal names: the same request
    # sent again at its own instant; at another instant, refused in send's own words, and then sent
    # at the instant the refusal names; the recovery of the call that died. With `restored`, the
    # project is put back from a backup taken before any of it, the lasting records kept.
    serve(earlier, {"api.tickets.example": {("http", 80)}})
    serve(host, {"api.tickets.example": {("http", 80)}})
    before, after = Site(earlier, tmp_path), Site(host, tmp_path)
    backup = shutil.copytree(before.project, tmp_path / "backup")
    at = "2026-02-01T10:00:00Z"
    assert before.fetch(get(f"{TICKETS}/7"), at) == "allowed"
    assert before.fetch(get(f"{TICKETS}/8")) == "allowed"
    with earlier.session_lock(before.project, "s"):
        died_with, _ = earlier.record_in_flight(before.project, earlier.http_action(get(f"{TICKETS}/9"), "support",
                                                                                    **WHO))
        _core.process(json.dumps(died_with).encode(), str(before.project))
    if restored:
        shutil.rmtree(before.project)
        shutil.copytree(backup, before.project)
    assert host.carry_records_forward(after.project, after.lasting) == 2  # the upgrade's step
    assert after.fetch(get(f"{TICKETS}/7"), at) == "performed"
    if not restored:
        with pytest.raises(_core.OzraError) as refused:
            after.fetch(get(f"{TICKETS}/8"))
        eighth = json.loads(host.session_links(after.project, "s")[1])["content"]["captured_at"]
        assert (f"recorded without its server: if that one went to http://api.tickets.example as well, send this one "
                f"again at that answer's instant (clock_override {eighth})") in str(refused.value)
        assert "act on that link" not in str(refused.value) and refused.value.__suppress_context__
        assert after.fetch(get(f"{TICKETS}/8"), eighth) == "performed"
        [(recovered, found, _)] = host.recover_in_flight(after.project, after.lasting, "s", *KEYS)
        assert found is not None
        host.NO_REDIRECTS.open(get(f"{TICKETS}/9"), timeout=10).close()  # the answer found, acted on
        assert after.fetch(get(f"{TICKETS}/9"), recovered["clock_override"]) == "performed"
    assert paths(wire) == ["/v2/tickets/7", "/v2/tickets/8"] + ([] if restored else ["/v2/tickets/9"])
    assert host.sessions_in_flight(after.project) == []


def going_back(host: types.ModuleType, earlier: types.ModuleType, wire: list[dict[str, typing.Any]],
               tmp_path: pathlib.Path) -> None:
    # This version answers two requests, one at its own instant. Gone back as the guide says (every
    # recorded input written again as the previous release fills it), that release answers both
    # from the records, sent again at that instant or at another: "performed", neither sent again.
    # A copy gone back without that step meets the module's refusal, whose remedy would send it.
    serve(host, {"api.tickets.example": {("http", 80)}})
    serve(earlier, {"api.tickets.example": {("http", 80)}})
    now, then = Site(host, tmp_path / "site"), Site(earlier, tmp_path / "site")
    at = "2026-02-01T10:00:00Z"
    assert now.fetch(get(f"{TICKETS}/7"), at) == "allowed"
    assert now.fetch(get(f"{TICKETS}/8")) == "allowed"
    unwritten = Site(earlier, pathlib.Path(shutil.copytree(tmp_path / "site", tmp_path / "unwritten")))
    with pytest.raises(_core.OzraError, match="otherwise give it its own session_id"):
        unwritten.fetch(get(f"{TICKETS}/8"))
    assert host.carry_records_back(now.project, now.lasting, host.UNNAMED_BEFORE) == 2
    assert then.fetch(get(f"{TICKETS}/7"), at) == "performed"
    assert then.fetch(get(f"{TICKETS}/8")) == "performed"
    assert paths(wire) == ["/v2/tickets/7", "/v2/tickets/8"]


# ---- what decides for the agent, in its workspace ----

def workspace_holds_the_project(host: types.ModuleType, earlier: types.ModuleType,
                                wire: list[dict[str, typing.Any]], tmp_path: pathlib.Path) -> None:
    # A repository the agent works in holds the project folder (its ozra.toml, its data, the host's
    # records) and the host's lasting records beside it, each with what the host wrote there: no
    # read or write of any of their files is allowed under the policy we recommend, nor of a file
    # under such a name elsewhere in the workspace; an ordinary file of the workspace still is.
    work = tmp_path.resolve() / "repo"
    site = Site(host, work / "ops")
    site.lasting = work / "ops-lasting"
    (work / "ozra.toml").write_text(POLICY)
    (work / "plan.md").write_text("1. read the logs\n")
    assert site.send(host.mail_action("boss@corp.example", subject="Weekly", **WHO), lambda: None) == "allowed"
    host.export_action("task-7", 2000, "https://files.corp.example/in", site.lasting / "export-tally.sqlite", **WHO)
    payment = host.payment_action({"account": "DE89370400440532013000", "amount": 120, "currency": "EUR"}, **WHO)
    host.park(site.project, site.lasting, json.dumps(payment).encode(), "pay", lambda kept: None)
    # Names the host gives records on roads this walk does not take: an answer handed over again,
    # and a claim marker kept beside an earlier one.
    for name in (f"answer-{'a' * 64}.lost-{'b' * 64}.json", f"{'c' * 64}.claim.1"):
        (site.lasting / name).parent.mkdir(exist_ok=True)
        (site.lasting / name).write_text("{}")
    decides = [path for folder in (site.project, site.lasting) for path in folder.rglob("*") if path.is_file()]
    assert {path.name for path in decides} >= {"ozra.toml", "audit.jsonl", "decision.key", "export-tally.sqlite"}
    judge = keyed_project(tmp_path / "judge", POLICY)
    named = [str(path.relative_to(work)) for path in [*decides, work / "ozra.toml"]] + ["OZRA.TOML ", "plan.md"]
    answers = {}
    for number, (kind, name) in enumerate((kind, name) for name in named for kind in ("read", "write")):
        who = {"account": "acct-7", "session_id": f"move-{number}"}
        move = (host.read_action(name, str(work), str(work), **who) if kind == "read"
                else host.declared_write(name, "", str(work), str(work), **who))
        answers[f"{kind} {name}"] = json.loads(_core.process(json.dumps(move).encode(), str(judge)))["status"]
    assert {move for move, status in answers.items() if status == "allowed"} == {"read plan.md", "write plan.md"}


# ---- another input that the module takes as the action the session holds ----

def another_payslip(host: types.ModuleType, earlier: types.ModuleType, wire: list[dict[str, typing.Any]],
                    tmp_path: pathlib.Path) -> None:
    # Two payslips in one session, to two employees: the mail redacts both addresses, so the module
    # takes the second as the action the session holds. send refuses it in its own words (a
    # session of its own), never with the module's "act on that link"; sent so, it is mailed once.
    site, mailed = Site(host, tmp_path), []

    def payslip(to: str, session: str) -> str:
        mail = host.mail_action(to, subject="Payslip, March", body=f"Net pay for {to}: 2,140.00 EUR",
                                account="acct-7", session_id=session)
        return site.send(mail, lambda: mailed.append(to))

    assert payslip("ana@corp.example", "payroll-march") == "allowed"
    with pytest.raises(_core.OzraError) as refused:
        payslip("rui@corp.example", "payroll-march")
    assert str(refused.value) == (
        "session payroll-march: process takes this input as the action of its link at seq 0, the answer to another "
        "act (see \"What one session holds\"): if this step retries that act, spelled otherwise, it was done, and is "
        "not to be sent again; if it is another act, send it in a session of its own; nothing was sent")
    assert refused.value.__suppress_context__ and refused.value.__cause__ is None
    assert payslip("rui@corp.example", "payroll-march-rui") == "allowed"
    assert payslip("ana@corp.example", "payroll-march") == "performed"
    assert mailed == ["ana@corp.example", "rui@corp.example"]
    # A third one, whose process died once it was in flight: the recovery gives the refusal in the
    # same words, and nothing to act on.
    third = host.mail_action("eva@corp.example", subject="Payslip, March", body="Net pay for eva: 2,140.00 EUR",
                             account="acct-7", session_id="payroll-march")
    in_flight_when_free(host, site.project, third)
    [(_, found, answer)] = host.recover_in_flight(site.project, site.lasting, "payroll-march", *KEYS)
    assert found is None and isinstance(answer, _core.OzraError)
    assert "the answer to another act" in str(answer)


Row = typing.Callable[[types.ModuleType, types.ModuleType, list[dict[str, typing.Any]], pathlib.Path], None]
ROWS: dict[str, Row] = {
    **{f"a request the host's client cannot send: {case}": functools.partial(unsendable, *given)
       for case, given in UNSENDABLE.items()},
    "a header value null, then the text None": null_then_none,
    "SQL values the driver cannot bind, and those it binds otherwise": sql_values,
    **{f"arguments of the agent's of a type {fill} does not take": functools.partial(wrong_types, fill)
       for fill in WRONG_TYPES},
    "a server named for one host, and another rule's host (and an export) on it": one_host_served_on_http,
    "an export page to another destination": export_elsewhere,
    "two spellings of one server across a restore": spellings_across_a_restore,
    **{f"an upgrade from the previous release with recorded answers{', then a restore' if restored else ''}":
       functools.partial(upgrade, restored) for restored in (False, True)},
    "going back to the previous release": going_back,
    "a workspace that holds the project and the lasting records": workspace_holds_the_project,
    "a second payslip to another employee in one session": another_payslip,
}


@pytest.mark.parametrize("row", ROWS)
def test_what_the_host_fills_is_what_its_client_sends(host: types.ModuleType, earlier: types.ModuleType,
                                                      wire: list[dict[str, typing.Any]], tmp_path: pathlib.Path,
                                                      row: str) -> None:
    ROWS[row](host, earlier, wire, tmp_path)
