"""examples/ozra_host.py as a host takes it, imported as a module, where a full disk, a file
system that opens other names as a secret, and constants set after the import meet it.

A full disk is a file-size limit in a process of its own (SIGXFSZ ignored): the module's
append there writes its line short and raises, as on a disk that fills up, and the space
comes back once that process is gone."""
import functools
import importlib.util
import json
import multiprocessing
import pathlib
import resource
import shutil
import signal
import types
import typing
import urllib.request

import pytest

import guide_code
from ozra import _core
from project_support import DECISION_SEED, IDENTITY_SEED, keyed_project

OPERATOR = _core.key_from_seed(IDENTITY_SEED).public_key_b64()
DECISION = _core.key_from_seed(DECISION_SEED).public_key_b64()
KEYS = (OPERATOR, DECISION)
ALLOW_TOOLS = ("[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
               "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
WHO = {"account": "acct-7", "session_id": None}


@pytest.fixture
def host() -> types.ModuleType:
    """The host file, imported afresh as the module `ozra_host`."""
    spec = importlib.util.spec_from_file_location("ozra_host", guide_code.HOST_FILE)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def search(session: str, number: int, at: str, words: int = 200) -> dict[str, typing.Any]:
    """An action of a session, told apart by its number; its words make its chain line long
    beside its audit line."""
    return {"verb": "tool_call", "tool_name": "search", "workflow": "wf", "account": "acct", "session_id": session,
            "clock_override": at, "fields": {"number": number, "q": "trains to Porto " * words}}


def size(path: pathlib.Path) -> int:
    return path.stat().st_size if path.exists() else 0


def send_on_a_full_disk(host: types.ModuleType, project: pathlib.Path, lasting: pathlib.Path,
                        action: dict[str, typing.Any], room: int) -> str:
    """Sends `action` in a process whose files may grow to `room` bytes: what send raised there."""
    def run(answers: typing.Any) -> None:
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (room, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        try:
            host.send(project, lasting, action, OPERATOR, DECISION)
        except Exception as raised:  # reported to the test, whatever it is
            answers.put(f"{type(raised).__name__}: {raised}")
        else:
            answers.put("answered")

    context = multiprocessing.get_context("fork")
    answers = context.Queue()
    child = context.Process(target=run, args=(answers,))
    child.start()
    child.join(60)
    assert child.exitcode == 0
    return typing.cast(str, answers.get(timeout=5))


def chain_line(host: types.ModuleType, project: pathlib.Path, action: dict[str, typing.Any]) -> int:
    """The length of the chain line `action` adds to its session, line feed included: sent in a
    copy of the project, with lasting records of its own (a receipt is the same bytes for the same
    action at the same instant)."""
    copy = project.with_name(project.name + "-copy")
    lasting = project.with_name(project.name + "-copy-lasting")
    shutil.copytree(project, copy)
    chain = copy / "ozra-local-data" / "chains" / f"{_core.blake3_hash(action['session_id'].encode())}.jsonl"
    before = size(chain)
    host.send(copy, lasting, action, OPERATOR, DECISION)
    grown = size(chain) - before
    shutil.rmtree(copy)
    shutil.rmtree(lasting)
    return grown


# Where the room ends for the action the full disk meets: inside its chain line, right before
# that line's line feed (the line whole, its line feed lost), or inside its audit line, which
# the module appends first.
INSIDE_THE_LINE, BEFORE_THE_LINE_FEED, INSIDE_THE_AUDIT_LINE = (
    "inside a chain line", "before a chain line's line feed", "inside an audit line")


def full_disk(cut: str, then: str, host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    project = keyed_project(tmp_path / "project", ALLOW_TOOLS)
    lasting = tmp_path / "lasting"
    audit = project / "ozra-local-data" / "audit.jsonl"
    chain = project / "ozra-local-data" / "chains" / f"{_core.blake3_hash(b'trip')}.jsonl"
    in_the_audit = cut == INSIDE_THE_AUDIT_LINE
    if in_the_audit:
        # Many short sessions: the audit log is the longest file the call appends to.
        for number in range(40):
            host.send(project, lasting, search(f"other-{number}", number, "2026-01-01T09:00:00Z", 0), OPERATOR,
                      DECISION)
        earlier, cut_short = [], search("trip", 1, "2026-01-01T10:00:01Z", 0)
        room = size(audit) + 100
    else:
        earlier = [-4, -3, -2, -1]
        for number in earlier:
            host.send(project, lasting, search("trip", number, f"2026-01-01T09:00:0{-number}Z"), OPERATOR, DECISION)
        cut_short = search("trip", 1, "2026-01-01T10:00:01Z")
        line = chain_line(host, project, cut_short)
        room = size(chain) + (line // 2 if cut == INSIDE_THE_LINE else line - 1)
    raised = send_on_a_full_disk(host, project, lasting, cut_short, room)
    assert raised.startswith("OzraError: ") and "File too large" in raised, raised
    assert not (audit if in_the_audit else chain).read_bytes().endswith(b"\n")  # written short
    # The audit's cut wrote nothing of the session: its refusal is the answer, nothing in flight.
    assert host.sessions_in_flight(project) == ([] if in_the_audit else ["trip"])
    # What an auditor reads meanwhile: the log and every chain verify. The piece cut short is
    # no line; a line that lost only its line feed is the link the module counts.
    assert host.audit_log_verifies(audit)
    held = host.receipts_by_keys(project, [KEYS])[KEYS].split("\n")
    assert len(held) == {INSIDE_THE_LINE: 4, BEFORE_THE_LINE_FEED: 5, INSIDE_THE_AUDIT_LINE: 40}[cut]

    # The space back: a later action of the session and the recovery, in either order, each
    # action answered once and performed once.
    answered = []

    def recover() -> None:
        for sent, found, sent_again in host.recover_in_flight(project, lasting, "trip", OPERATOR, DECISION):
            assert (found is not None) == (cut == BEFORE_THE_LINE_FEED)
            assert found is not None or sent_again["status"] == "allowed"
            answered.append(sent["fields"]["number"])

    if then == "the recovery":
        recover()
    assert host.send(project, lasting, search("trip", 2, "2026-01-01T10:00:02Z"), OPERATOR,
                     DECISION)["status"] == "allowed"
    answered.append(2)
    if then == "a later send":
        recover()
    performed = [2] if in_the_audit else [1, 2]
    assert sorted(answered) == performed
    links = [json.loads(link)["content"] for link in host.session_links(project, "trip")]
    assert sorted(link["action"]["fields"]["number"] for link in links) == earlier + performed
    assert host.sessions_in_flight(project) == []
    assert host.audit_log_verifies(audit) and host.chain_verifies(project, "trip", OPERATOR, DECISION)


# A read under the policy we recommend, of a name the file systems of Windows and macOS open as
# a secret (a final space or dot NTFS drops, a code point HFS+ ignores, the file's own NTFS
# stream), and of names Linux opens as themselves: the rule that guards secrets, or the
# workspace's.
SECRET = ("blocked", "coding-reads-no-secrets")
READS = {
    **{name: SECRET for name in (".env ", ".e\u200cnv", ".env\ufeff", ".env::$DATA", ".netrc.", "key.pem::$DATA",
                                 ".aws/cre\u200cdentials", ".ssh::$INDEX_ALLOCATION/config", ".aws./credentials")},
    "certs/localhost:8443.key": SECRET,  # a name with a stream's own name is kept whole: Linux opens this key
    "notes:2024.md": ("allowed", "coding-files-in-the-workspace"),
}


def read_of(name: str, meant: tuple[str, str], host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    work = tmp_path.resolve() / "work"
    work.mkdir()
    project = keyed_project(tmp_path / "project", guide_code.POLICY_FILE.read_text())
    read = host.read_action(name, str(work), str(work), **WHO)
    assert read["fields"]["path"] == str(work / name)  # what the tool opens, as the agent named it
    answer = json.loads(_core.process(json.dumps(read).encode(), str(project)))
    decided = answer.get("rule_id") or answer["receipt"]["content"]["policy"]["rule_id"]
    assert (answer["status"], decided) == meant


def request(url: str, **headers: str) -> urllib.request.Request:
    return urllib.request.Request(url, headers=headers)


def mail_from(host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    host.MAIL_FROM = "agent@clinic.example"
    mail = host.mail_action("ward@clinic.example", **WHO)
    assert (mail["fields"]["from"], mail["fields"]["recipient_domain"]) == ("agent@clinic.example", "clinic.example")


def served_on(host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    host.SERVED_ON = {("https", 8443)}
    fetch = host.http_action(request("https://api.tickets.example:8443/v2/tickets"), "support", **WHO)
    assert fetch["target_host"] == "api.tickets.example"
    with pytest.raises(ValueError, match="not served on https port 443"):
        host.http_action(request("https://api.tickets.example/v2/tickets"), "support", **WHO)


def agent_headers(host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    host.AGENT_HEADERS = {"accept", "x-request-id"}
    host.http_action(request("https://api.tickets.example/v2/tickets", **{"X-Request-Id": "7"}), "support", **WHO)
    with pytest.raises(ValueError, match="headers the agent may not set"):
        host.http_action(request("https://api.tickets.example/v2/tickets", **{"Accept-Language": "de"}), "support", **WHO)


def mail_headers(host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    host.MAIL_HEADERS = {"x-ticket"}
    assert host.mail_action("boss@corp.example", headers={"X-Ticket": "7"}, **WHO)["fields"]["X-Ticket"] == "7"
    with pytest.raises(ValueError, match="mail headers the agent may not set"):
        host.mail_action("boss@corp.example", headers={"In-Reply-To": "<7@corp.example>"}, **WHO)


def customer_tools(host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    host.CUSTOMER_TOOLS = {"close_account"}
    assert host.tool_action("grant_credit", {"credit": 25}, "support", **WHO)["tool_name"] == "grant_credit"
    with pytest.raises(ValueError, match="give the customer_ref"):
        host.tool_action("close_account", {}, "support", **WHO)


HOLDS: dict[str, typing.Callable[[types.ModuleType, pathlib.Path], None]] = {
    **{f"a full disk {cut}, then {then}": functools.partial(full_disk, cut, then)
       for cut in (INSIDE_THE_LINE, BEFORE_THE_LINE_FEED, INSIDE_THE_AUDIT_LINE)
       for then in ("a later send", "the recovery")},
    **{f"a read of {name!r}": functools.partial(read_of, name, meant) for name, meant in READS.items()},
    **{f"{check.__name__.upper()} set after the import": check
       for check in (mail_from, served_on, agent_headers, mail_headers, customer_tools)},
}


@pytest.mark.parametrize("row", HOLDS)
def test_the_host_file_holds_where_it_meets_them(host: types.ModuleType, tmp_path: pathlib.Path, row: str) -> None:
    HOLDS[row](host, tmp_path)
