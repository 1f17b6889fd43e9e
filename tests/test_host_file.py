"""examples/ozra_host.py as a host takes it, imported as a module, where a full disk, a file
system that opens other names as a secret, constants set after the import, inputs that the
module takes as one action, failures around the records it writes, files it did not write,
other storage, a change of keys and a restore meet it.

A full disk under the module is a file-size limit in a process of its own (SIGXFSZ ignored):
the module's append there writes its line short and raises, as on a disk that fills up, and
the space comes back once that process is gone. A full disk under the host's lasting records,
and a failure of a step after a record is made, are failures of the host file's own writes,
injected into this process. What the host performs is kept in a ledger outside everything:
each action answered to act on, or fired, is performed there."""
import contextlib
import errno
import functools
import importlib.util
import json
import multiprocessing
import os
import pathlib
import resource
import shutil
import signal
import tempfile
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


def on_a_full_disk(room: int, call: typing.Callable[[], object]) -> str:
    """Makes `call` in a process whose files may grow to `room` bytes: what it raised there."""
    def run(answers: typing.Any) -> None:
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (room, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        try:
            call()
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


def send_on_a_full_disk(host: types.ModuleType, project: pathlib.Path, lasting: pathlib.Path,
                        action: dict[str, typing.Any], room: int) -> str:
    """Sends `action` in a process whose files may grow to `room` bytes: what send raised there."""
    return on_a_full_disk(room, lambda: host.send(project, lasting, action, OPERATOR, DECISION))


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
    # Key files as Linux opens them, whose names Windows would cut at a stream's `:` into no secret.
    **{name: SECRET for name in ("prod::tls.key", "srv:$.pem", "id:$.pem", "x:$DATA.key", "deploy::$INDEX.key",
                                 "k::.pem")},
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
    host.SERVED_ON = {"api.tickets.example": {("https", 8443)}}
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


# ---- what the host performs, in a ledger outside everything ----

POLICY = guide_code.POLICY_FILE.read_text()
HOLDS_THIS_ACTION = "process takes this input as the action of its link at seq"


class Host:
    """A project under the policy we recommend, its lasting records beside it, and the ledger of
    what the host performed: each answer to act on ("allowed", "found") and each fire."""

    def __init__(self, host: types.ModuleType, folder: pathlib.Path):
        self.host, self.project, self.lasting = host, keyed_project(folder / "project", POLICY), folder / "lasting"
        self.work = folder.resolve() / "work"
        self.work.mkdir()
        self.tally = folder / "tally.sqlite"
        self.performed: list[typing.Any] = []

    def send(self, action: dict[str, typing.Any]) -> str:
        """Sends the action as the fleet does, and performs it when the answer says to act on it."""
        answer = self.host.send(self.project, self.lasting, action, OPERATOR, DECISION)
        if answer["status"] in ("allowed", "found"):
            self.performed.append(action)
        return typing.cast(str, answer["status"])

    def recover(self, session: str) -> list[typing.Any]:
        """recover_in_flight, performing each answer to act on; what each action came back with."""
        answers = []
        for sent, found, answer in self.host.recover_in_flight(self.project, self.lasting, session, OPERATOR,
                                                               DECISION):
            if found is not None or isinstance(answer, dict) and answer["status"] == "allowed":
                self.performed.append(sent)
            answers.append("found" if found is not None else answer if isinstance(answer, Exception)
                           else answer["status"])
        return answers

    def park(self, session: str) -> tuple[bytes, typing.Any]:
        """A payment parked in `session` and approved there: the action, and what park answered."""
        parked = self.host.park(self.project, self.lasting, PAYMENT, session, lambda kept: None)
        self.host.decide(self.project, {"session_id": session, "kind": "approved", "reason": "finance: approved",
                                        "decided_at": "2026-01-01T10:00:00Z"})
        return PAYMENT, parked

    def resume(self, action: bytes, parked: typing.Any) -> str:
        """resume_once, the payment made when it fires."""
        answer = self.host.resume_once(self.project, self.lasting, action, parked,
                                       lambda: self.performed.append(parked["session_id"]))
        return typing.cast(str, answer["decision"])


PAYMENT = json.dumps({"verb": "payment", "tool_name": "pay", "workflow": "finance", "account": "acct-7",
                      "fields": {"amount": "12.00"}, "reclassify": False}).encode()


def mail(h: Host, to: str) -> dict[str, typing.Any]:
    return h.host.mail_action(to, subject="lunch", body=f"see you at one, {to}", account="acct-7", session_id="s")


def note(h: Host, to: str) -> dict[str, typing.Any]:
    return h.host.tool_action("add_note", {"note": f"ring {to} back"}, "support", account="acct-7", session_id="s")


def write(h: Host, to: str) -> dict[str, typing.Any]:
    return h.host.declared_write("plan.md", f"ask {to}", str(h.work), str(h.work), account="acct-7", session_id="s")


def fetch(h: Host, to: str) -> dict[str, typing.Any]:
    return h.host.http_action(request(f"https://api.tickets.example/v2/tickets?owner={to}"), "support",
                              account="acct-7", session_id="s")


def export(h: Host, to: str) -> dict[str, typing.Any]:
    return h.host.export_action(f"report-for-{to}", 2000, "https://files.corp.example/in", h.tally,
                                account="acct-7", session_id="s")


Pair = typing.Callable[[Host], tuple[dict[str, typing.Any], dict[str, typing.Any]]]


def to_two(fill: typing.Callable[[Host, str], dict[str, typing.Any]]) -> Pair:
    """Two inputs of one fill function, to two people."""
    def pair(h: Host) -> tuple[dict[str, typing.Any], dict[str, typing.Any]]:
        return fill(h, "ana@corp.example"), fill(h, "rui@corp.example")
    pair.__name__ = fill.__name__
    return pair


def two_servers(name: str, first: str, second: str = "https://api.tickets.example/v2/tickets") -> Pair:
    """Requests of one path to two servers of one host (`name`: what tells them apart)."""
    def pair(h: Host) -> tuple[dict[str, typing.Any], dict[str, typing.Any]]:
        h.host.SERVED_ON = {"api.tickets.example": {("https", 443), ("https", 8443), ("http", 80)}}
        return typing.cast(tuple[dict[str, typing.Any], dict[str, typing.Any]], tuple(
            h.host.http_action(request(url), "support", account="acct-7", session_id="s") for url in (first, second)))
    pair.__name__ = f"a request to {name}"
    return pair


PAIRS = [*map(to_two, (mail, note, write, fetch, export)),
         two_servers("another port", "https://api.tickets.example:8443/v2/tickets"),
         two_servers("another scheme", "http://api.tickets.example/v2/tickets")]


def one_identity(inputs: Pair, host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # Two inputs of one session that the module takes as one action (redacted, or typed, or that
    # name no server): the second is refused as the action the session holds, and its refusal is
    # raised; it is never answered with the first one's answer. The first, sent again, is the
    # action performed.
    h = Host(host, tmp_path)
    first, second = inputs(h)
    assert first != second
    assert h.send(first) == "allowed"
    for _ in range(2):
        with pytest.raises(_core.OzraError, match=HOLDS_THIS_ACTION):
            h.send(second)
    assert h.send(first) == "performed"
    assert h.performed == [first]
    assert host.sessions_in_flight(h.project) == []


@contextlib.contextmanager
def failing(owner: typing.Any, name: str, when: typing.Callable[..., bool], error: int) -> typing.Iterator[None]:
    """`owner.name` (a function of the host file, or of `os`) fails with `error` whenever `when`
    holds for its arguments, while the context lasts; a close fails as Linux's does, the
    descriptor closed all the same."""
    real = getattr(owner, name)

    def fails(*arguments: typing.Any, **keywords: typing.Any) -> typing.Any:
        if when(*arguments):
            if name == "close":
                real(*arguments, **keywords)
            raise OSError(error, os.strerror(error))
        return real(*arguments, **keywords)

    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(owner, name, fails)
        yield


def full_lasting_records(inputs: Pair, host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # The first input's answer cannot be recorded (a full disk under the lasting records): raised,
    # with nothing in flight. Space back, another input of the session that the module takes as
    # the same action is refused, not given that answer; the first, sent again, gets it, once.
    h = Host(host, tmp_path)
    first, second = inputs(h)
    with failing(host, "written_beside", lambda path, data: path.is_relative_to(h.lasting), errno.ENOSPC):
        with pytest.raises(OSError, match=os.strerror(errno.ENOSPC)):
            h.send(first)
    assert h.performed == [] and host.sessions_in_flight(h.project) == []
    with pytest.raises(_core.OzraError, match=HOLDS_THIS_ACTION):
        h.send(second)
    assert h.send(first) == "found"
    assert h.send(first) == "performed"
    assert h.performed == [first]


def beside_a_record(path: typing.Any, *rest: typing.Any) -> bool:
    return str(path).endswith(".new")


def after_the_answer_is_recorded(error: int, host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # The record of the answer has its name, then removing the file beside it fails: the answer
    # is given, and acted on once.
    h = Host(host, tmp_path)
    action = mail(h, "ana@corp.example")
    with failing(os, "unlink", beside_a_record, error):
        assert h.send(action) == "allowed"
    assert h.send(action) == "performed"
    assert h.performed == [action]


def a_lock(handle: int, *rest: typing.Any) -> bool:
    with contextlib.suppress(OSError):
        return pathlib.Path(os.readlink(f"/proc/self/fd/{handle}")).name == "lock"
    return False


def after_the_fire_is_recorded(name: str, host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # The record of the fire has its name, then removing the file beside it, or closing the lock
    # after it, is interrupted: the payment is made, once.
    h = Host(host, tmp_path)
    action, parked = h.park("pay-1")
    with failing(os, name, beside_a_record if name == "unlink" else a_lock, errno.EINTR):
        assert h.resume(action, parked) == "fire"
    assert h.resume(action, parked) == "replay"
    assert h.performed == ["pay-1"]


def recovery_on_full_lasting_records(host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # A process died in its call once the answer was written and kept; the recovery cannot record
    # that answer: it hands it to no one and leaves it in flight, and the next recovery gives it.
    h = Host(host, tmp_path)
    action = mail(h, "ana@corp.example")
    with host.session_lock(h.project, "s"):
        sent, _ = host.record_in_flight(h.project, action)
        host.process_and_keep(h.project, sent)
    with failing(host, "written_beside", lambda path, data: path.is_relative_to(h.lasting), errno.ENOSPC):
        [unrecorded] = h.recover("s")
    assert isinstance(unrecorded, OSError) and unrecorded.errno == errno.ENOSPC
    assert h.performed == [] and host.sessions_in_flight(h.project) == ["s"]
    assert h.recover("s") == ["found"]
    assert h.recover("s") == [] and host.sessions_in_flight(h.project) == []
    assert h.performed == [sent] and len(host.session_links(h.project, "s")) == 1


@contextlib.contextmanager
def memory_file_system(tmp_path: pathlib.Path) -> typing.Iterator[pathlib.Path]:
    """A folder on the memory file system, another one than `tmp_path`'s."""
    shared = pathlib.Path("/dev/shm")
    if not (shared.is_dir() and os.access(shared, os.W_OK) and shared.stat().st_dev != tmp_path.stat().st_dev):
        pytest.skip("no memory file system apart from the test's folder")
    folder = pathlib.Path(tempfile.mkdtemp(dir=shared))
    try:
        yield folder / "claims-kept"
    finally:
        shutil.rmtree(folder)


@contextlib.contextmanager
def renamed_across(tmp_path: pathlib.Path) -> typing.Iterator[pathlib.Path]:
    """A folder beside `tmp_path`, into which a rename from outside it fails as it does across
    file systems (EXDEV)."""
    folder = tmp_path / "elsewhere"

    def across(source: typing.Any, target: typing.Any) -> bool:
        return pathlib.Path(target).is_relative_to(folder) and not pathlib.Path(source).is_relative_to(folder)

    with failing(os, "replace", across, errno.EXDEV):
        yield folder / "claims-kept"


def marker_to_other_storage(other_storage: typing.Callable[[pathlib.Path], typing.ContextManager[pathlib.Path]],
                            host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # A resume died between its claim and its link; the marker moves to storage of its own, and
    # the next resume fires the payment once.
    h = Host(host, tmp_path)
    action, parked = h.park("taxi")
    marker = host.claim_marker(h.project, "taxi", parked["action_spec"])
    claim = json.dumps({"session_id": "taxi", "action_hash": parked["action_spec"], "holder": "ozra-py@1",
                        "fired_at": "2026-01-01T10:00:00Z"}) + "\n"
    marker.parent.mkdir(exist_ok=True)
    marker.write_text(claim)
    assert h.resume(action, parked) == "uncertain"
    with other_storage(tmp_path) as keep_in:
        kept = host.release_claim(h.project, "taxi", parked["action_spec"], keep_in)
        assert kept == keep_in / marker.name and kept.read_text() == claim and not marker.exists()
    assert h.resume(action, parked) == "fire" and h.resume(action, parked) == "replay"
    assert h.performed == ["taxi"]


def refused_park(host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # process_suspend refuses an action past what a chain line may hold, having written nothing:
    # park raises, and nothing is left in flight to settle; the session parks what it can.
    h = Host(host, tmp_path)
    past = json.dumps({"verb": "tool_call", "tool_name": "import_rows", "workflow": "finance", "account": "acct-7",
                       "fields": {"rows": [0] * 1_100_000}, "reclassify": False}).encode()
    with pytest.raises(_core.OzraError, match="more than the 1048576 a chain line may hold"):
        host.park(h.project, h.lasting, past, "pay-1", lambda kept: None)
    assert host.suspends_in_flight(h.project) == [] and host.session_links(h.project, "pay-1") == []
    action, parked = h.park("pay-1")
    assert h.resume(action, parked) == "fire" and h.performed == ["pay-1"]


def change_keys(host: types.ModuleType, project: pathlib.Path) -> None:
    """A change of keys' third step: new key files, every process stopped."""
    (project / "ozra-local-data" / "identity.key").write_bytes(bytes([11]) * 32)
    new_seed = bytes([13]) * 32
    host.new_decision_key(project, _core.key_from_seed(new_seed).public_key_b64(), new_seed)


def key_change_then_a_restore(parked_before_the_backup: bool, host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # A change of keys closes an undecided payment and parks it again in the session its denial
    # names, where it is approved and made. Then a backup from before the change is put back, and
    # every action the host parked is resumed through resume_once (Restoring, steps 3 and 4): one
    # answered "pending" would be decided again from the approvers' records, one answered
    # "refused" parked again. Neither happens: the record of performed actions holds the first
    # session's action as carried, and the second one's as made. The payment is made once.
    h = Host(host, tmp_path)
    backup = tmp_path / "backup"
    if not parked_before_the_backup:
        shutil.copytree(h.project, backup)
    first = host.park(h.project, h.lasting, PAYMENT, "refund", lambda kept: None)
    if parked_before_the_backup:
        shutil.copytree(h.project, backup)
    goes_on, road_at = host.record_lost_fire(h.project, h.lasting, "refund", first["action_spec"], "refund-2",
                                             "2026-01-01T11:00:00Z")
    host.decide(h.project, {"session_id": "refund", "kind": "denied", "decided_at": road_at,
                            "reason": f"closed before a change of keys; parked again in session {goes_on}"})
    assert host.open_sessions(h.project) == {}
    change_keys(host, h.project)
    again = host.park(h.project, h.lasting, PAYMENT, goes_on, lambda kept: None)
    host.decide(h.project, {"session_id": goes_on, "kind": "approved", "reason": "finance: approved, ticket FIN-8",
                            "decided_at": "2026-01-01T12:00:00Z"})
    assert h.resume(PAYMENT, again) == "fire" and h.performed == [goes_on]

    shutil.rmtree(h.project)
    shutil.copytree(backup, h.project)
    assert _core.process_read_chain_head(str(h.project), "refund") == ("suspended" if parked_before_the_backup
                                                                        else None)
    for parked in (first, again):
        assert h.resume(PAYMENT, parked) == "replay"
    assert h.performed == [goes_on]


def key_change_again_after_a_restore(host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # A payment parked and backed up; approved and made since, then the keys changed. The backup put
    # back brings the old key files and the payment's session undecided, with nothing of its fire.
    # The change's step 2 would close that session and carry the payment to another one, where it
    # would be made again: record_lost_fire refuses, its record of the payment left as it is. The
    # restore settled first (step 3: the approval again from the approvers' records, resumed
    # through resume_once), no session is open, and the change made again performs nothing.
    h = Host(host, tmp_path)
    parked = host.park(h.project, h.lasting, PAYMENT, "pay", lambda kept: None)
    backup = shutil.copytree(h.project, tmp_path / "backup")
    approval = {"session_id": "pay", "kind": "approved", "reason": "finance: approved, ticket FIN-9",
                "decided_at": "2026-01-01T10:00:00Z"}
    host.decide(h.project, approval)
    assert h.resume(PAYMENT, parked) == "fire"
    assert host.open_sessions(h.project) == {}
    change_keys(host, h.project)

    shutil.rmtree(h.project)
    shutil.copytree(backup, h.project)
    assert host.open_sessions(h.project) == {"pay": "suspended"}
    record = host.performed_record(h.lasting, "pay")
    performed = record.read_bytes()
    with pytest.raises(RuntimeError, match="holds its action as performed"):
        host.record_lost_fire(h.project, h.lasting, "pay", parked["action_spec"], "pay-2", "2026-01-01T11:00:00Z")
    assert record.read_bytes() == performed
    assert h.resume(PAYMENT, parked) == "replay"
    host.decide(h.project, approval)
    assert h.resume(PAYMENT, parked) == "replay"
    assert host.open_sessions(h.project) == {}
    change_keys(host, h.project)
    assert h.performed == ["pay"]


def recorded_not_performed(host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # The fire recorded, and the host died before it paid (the host's own "uncertain"). Only once
    # the system the payment reached shows it not made is it carried to a new session, and made
    # there once.
    h = Host(host, tmp_path)
    action, parked = h.park("pay-1")

    def died() -> None:
        raise SystemExit("killed before the payment")

    with pytest.raises(SystemExit):
        host.resume_once(h.project, h.lasting, action, parked, died)
    assert h.resume(action, parked) == "replay"
    road = (h.project, h.lasting, "pay-1", parked["action_spec"], "pay-1-2", "2026-01-01T11:00:00Z")
    with pytest.raises(RuntimeError, match="not_performed=True only once the system the action reached"):
        host.record_lost_fire(*road)
    again, road_at = host.record_lost_fire(*road, not_performed=True)
    assert host.after_lost_fire(h.project, "pay-1", parked["resume_token"], again, *KEYS) == []
    parked_again = host.park(h.project, h.lasting, action, again, lambda kept: None)
    host.carry_decisions(h.project, "pay-1", again, "fire", road_at)
    assert h.resume(action, parked_again) == "fire"
    assert h.resume(action, parked) == h.resume(action, parked_again) == "replay"
    assert h.performed == ["pay-1-2"]


def resume_on_a_full_disk(host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # A resume meets a full disk after its claim: the module raises, the completed link short of
    # the chain. Every resume then answers "uncertain", and the host's records hold no fire. The
    # road of "uncertain": the session settled (its cursor is staged), the marker moved out, and
    # the payment made once.
    h = Host(host, tmp_path)
    action, parked = h.park("pay-1")
    chain = h.project / "ozra-local-data" / "chains" / f"{_core.blake3_hash(b'pay-1')}.jsonl"
    raised = on_a_full_disk(size(chain), lambda: h.resume(action, parked))
    assert raised.startswith("OzraError: ") and "File too large" in raised, raised
    assert h.resume(action, parked) == "uncertain" and h.performed == []
    assert host.cursor_is_staged(h.project, "pay-1")
    assert host.settle_parked(h.project, "pay-1", parked["resume_token"], False, *KEYS) == []
    host.release_claim(h.project, "pay-1", parked["action_spec"], tmp_path / "claims-kept")
    assert h.resume(action, parked) == "fire" and h.resume(action, parked) == "replay"
    assert h.performed == ["pay-1"]
    assert host.chain_verifies(h.project, "pay-1", *KEYS)


def park_on_failing_records(failure: str, host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # The host's records' folder cannot be synced (EIO): the payment is parked once, its token
    # kept, nothing left in flight. The suspend record cannot be removed: park raises with it in
    # flight, and the recovery finds the parked payment.
    h = Host(host, tmp_path)
    kept: list[typing.Any] = []
    if failure == "sync":
        with failing(host, "sync_folder", lambda folder: folder.parent.name == "host-records", errno.EIO):
            parked = host.park(h.project, h.lasting, PAYMENT, "pay-1", kept.append)
        assert kept == [parked] and host.suspends_in_flight(h.project) == []
    else:
        with failing(os, "unlink", lambda path, *rest: str(path).endswith(".suspend.json"), errno.EIO):
            with pytest.raises(OSError, match=os.strerror(errno.EIO)):
                host.park(h.project, h.lasting, PAYMENT, "pay-1", kept.append)
        assert len(kept) == 1 and host.suspends_in_flight(h.project) == [("pay-1", PAYMENT)]
    assert [json.loads(link)["content"]["kind"] for link in host.session_links(h.project, "pay-1")] == ["suspended"]


def record_beside_a_leftover(host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # The file beside a record could not be removed, a second name of the record: a later record
    # of that name is refused, and the record reads as it was made.
    record = tmp_path / "record.json"
    with failing(os, "unlink", beside_a_record, errno.EIO):
        assert host.create_record(record, {"made": "first"})
    assert len(list(tmp_path.glob(f"record.json.{os.getpid()}.*.new"))) == 1
    assert not host.create_record(record, {"made": "second"})
    assert host.read_record(record) == {"made": "first"}


def files_the_host_did_not_write(host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # Files under other names among a session's records stop no road, and stay as they are.
    h = Host(host, tmp_path)
    action, parked = h.park("pay-1")
    assert h.send(mail(h, "ana@corp.example")) == "allowed"
    foreign = {host.host_records(h.project, session) / name: b"notes of the operator"
               for session in ("s", "pay-1") for name in ("kept-x.json", "kept-000000000000.old.json",
                                                          "in-flight-notes.json", "decision-draft.json")}
    for path, data in foreign.items():
        path.write_bytes(data)
    assert h.send(note(h, "rui@corp.example")) == "allowed"
    assert h.recover("s") == [] and host.sessions_in_flight(h.project) == []
    assert len(host.kept_receipts(h.project, "s")) == 2
    assert host.settle_parked(h.project, "pay-1", parked["resume_token"], False, *KEYS) == []
    assert h.resume(action, parked) == "fire"
    assert {path: path.read_bytes() for path in foreign} == foreign
    assert len(h.performed) == 3


def in_flight_record_unwritten(how: str, host: types.ModuleType, tmp_path: pathlib.Path) -> None:
    # An action with an instant of its own, whose record in flight was never written: its write
    # failed (a full disk), or a kill left it empty as it was made. Nothing was sent; the action,
    # sent again, is not held up by that record, and is answered once.
    h = Host(host, tmp_path)
    own_instant = dict(mail(h, "ana@corp.example"), clock_override="2026-01-01T10:00:00Z")
    flight = host.in_flight_records(h.project)
    if how == "a full disk":
        def the_record(handle: int, *rest: typing.Any) -> bool:
            return os.readlink(f"/proc/self/fd/{handle}").startswith(str(flight / _core.blake3_hash(b"s")))
        with failing(os, "fsync", the_record, errno.ENOSPC):
            with pytest.raises(OSError, match=os.strerror(errno.ENOSPC)):
                h.send(own_instant)
        assert list(flight.iterdir()) == []
    else:
        name = json.dumps([own_instant["tool_name"], own_instant["account"], own_instant["clock_override"]]).encode()
        (flight / f"{_core.blake3_hash(b's')}.{_core.blake3_hash(name)}.json").touch()
        assert host.sessions_in_flight(h.project) == []  # it names no session
    assert host.send(h.project, h.lasting, own_instant, *KEYS, wait=1.0)["status"] == "allowed"
    assert host.send(h.project, h.lasting, own_instant, *KEYS, wait=1.0)["status"] == "performed"
    assert list(flight.iterdir()) == [] and len(host.session_links(h.project, "s")) == 1


HOLDS: dict[str, typing.Callable[[types.ModuleType, pathlib.Path], None]] = {
    **{f"a full disk {cut}, then {then}": functools.partial(full_disk, cut, then)
       for cut in (INSIDE_THE_LINE, BEFORE_THE_LINE_FEED, INSIDE_THE_AUDIT_LINE)
       for then in ("a later send", "the recovery")},
    **{f"a read of {name!r}": functools.partial(read_of, name, meant) for name, meant in READS.items()},
    **{f"{check.__name__.upper()} set after the import": check
       for check in (mail_from, served_on, agent_headers, mail_headers, customer_tools)},
    **{f"a second input of one identity in a session: {pair.__name__}": functools.partial(one_identity, pair)
       for pair in PAIRS},
    **{f"full lasting records, then another input of one identity: {pair.__name__}":
       functools.partial(full_lasting_records, pair) for pair in (PAIRS[0], PAIRS[-2])},
    **{f"{errno.errorcode[error]} removing the file beside the record of an answer":
       functools.partial(after_the_answer_is_recorded, error) for error in (errno.EIO, errno.EINTR)},
    **{f"EINTR in {name} after the record of a fire": functools.partial(after_the_fire_is_recorded, name)
       for name in ("unlink", "close")},
    "a recovery on full lasting records": recovery_on_full_lasting_records,
    **{f"a claim marker released to other storage: {storage.__name__}":
       functools.partial(marker_to_other_storage, storage) for storage in (memory_file_system, renamed_across)},
    "a park the module refuses having written nothing": refused_park,
    **{f"a change of keys, then a restore to before it (parked {when} the backup)":
       functools.partial(key_change_then_a_restore, when == "before") for when in ("before", "after")},
    "a change of keys made again after a restore to before a payment": key_change_again_after_a_restore,
    "a fire recorded and not performed": recorded_not_performed,
    "a resume on a full disk": resume_on_a_full_disk,
    **{f"park when the host's records fail to {failure}": functools.partial(park_on_failing_records, failure)
       for failure in ("sync", "remove the suspend's record")},
    "a record beside a file left as its second name": record_beside_a_leftover,
    "files among a session's records that the host did not write": files_the_host_did_not_write,
    **{f"an action's record in flight unwritten: {how}": functools.partial(in_flight_record_unwritten, how)
       for how in ("a full disk", "left empty by a kill")},
}


@pytest.mark.parametrize("row", HOLDS)
def test_the_host_file_holds_where_it_meets_them(host: types.ModuleType, tmp_path: pathlib.Path, row: str) -> None:
    HOLDS[row](host, tmp_path)
