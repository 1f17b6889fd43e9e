"""The roads back after a crash, followed with the guide's own code.

A kill leaves a session in one of a few states: a cursor staged with a receipt whose line
never reached the chain (or did), a chain one link ahead of the host's records (in a session
that other processes go on writing, too), a resume claimed but never completed, a fire
handed out to a call that died, a resume token written but never kept (and the action
decided meanwhile), a decision or a sweep cut short, a fleet of processes with some of them
killed, a session carried between two machines whose swap or decision is cut short. The guide (docs/guide.md) gives the road back from each; here every road is followed
with the guide's own functions, taken from it by guide_code.functions.

Each road has three steps. `prepare` sets a project up as a host had it. `crash` makes the
call that a crash point of the module kills: the native test pipeline_crash_roads_test.cpp
runs it in a forked child of its embedded interpreter, where it can arm those points, so
that the state is the one a kill -9 leaves, never one written by hand. `settle` then
follows the guide from that state and goes on with the module's calls, and checks that
every chain verifies with the keys pinned, that no action is recorded twice and that no
answer the host was given is contradicted. A road that needs two kills (a road back cut
short in its turn) has `crash_again` and `settle_again`, run the same way after `settle`. A
road whose call fails rather than dies (`SendFailed`) has `fail` in place of `crash`: the
native test makes one system call of the module fail in its own process, then settles.
"""
import json
import os
import pathlib
import signal
import threading
import time
import types

import guide_code
from project_support import DECISION_SEED, IDENTITY_SEED, keyed_project
from ozra import _core

ALLOW = ("[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
SESSION = "trip-1"
DEADLINE = "2030-01-01T00:00:00Z"
PENDING = "an uncommitted pending_push already exists at "
SECOND_SUSPENSION = ('suspend: session chain would not verify: IllegalTransition { seq: 1, detail: "a second '
                     '`suspended` for an action spec already in flight" }')


GUIDE_FUNCTIONS = ("session_links", "chain_verifies", "links_past_records", "cursor_is_staged", "restore_cursor",
                   "answer_in_chain", "claim_marker", "release_claim", "decide", "sweep", "decision_in_chain",
                   "settle_decisions", "parked_links_past_records", "decided_again", "carry_decisions",
                   "after_lost_token", "settle_parked", "session_lock", "record_in_flight", "records_in_flight",
                   "kept_receipts", "settle_session", "send", "recover_in_flight", "host_records", "park",
                   "suspends_in_flight", "after_lost_fire", "process_and_keep", "drop_record", "decision_records",
                   "session_parcel", "take_session", "suspend_record", "write_record", "decision_record",
                   "sessions_in_flight", "record_lost_fire", "resume_once", "performed_record", "create_record",
                   "lasting_records", "as_signed")


def guide_namespace() -> dict:
    """The guide's functions, defined afresh in a namespace of their own (a test may replace
    one of the names they call there)."""
    namespace: dict = {}
    exec(compile(guide_code.functions(*GUIDE_FUNCTIONS), "docs/guide.md", "exec"), namespace)
    return namespace


GUIDE = guide_namespace()
guide = types.SimpleNamespace(**{name: GUIDE[name] for name in GUIDE_FUNCTIONS})
OPERATOR = _core.key_from_seed(IDENTITY_SEED).public_key_b64()
DECISION = _core.key_from_seed(DECISION_SEED).public_key_b64()
AGENT_WRITES, APPROVERS_WRITE = guide_code.assigned("AGENT_WRITES"), guide_code.assigned("APPROVERS_WRITE")


def fast_action(cmd: str, at: str, session: str = SESSION) -> dict:
    """An action the policy allows, as the host records it in flight: with its instant."""
    return {"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct", "session_id": session,
            "clock_override": at, "fields": {"cmd": cmd}}


PARKED = json.dumps({"verb": "payment", "tool_name": "pay", "workflow": "wf", "account": "acct",
                     "fields": {"amount": "12.00"}, "reclassify": False}).encode()


def identity(content: dict) -> str:
    """What tells one recorded action from another: its kind and action detail, each committed
    value as one placeholder (an action sent again is committed with new salts)."""
    def opened(value):
        if isinstance(value, dict):
            return "[committed]" if set(value) == {"_sd"} else {key: opened(item) for key, item in value.items()}
        return [opened(item) for item in value] if isinstance(value, list) else value
    return json.dumps([content.get("kind", "action"), opened(content["action"])], sort_keys=True)


def expect_refused(call, text: str) -> str:
    try:
        call()
    except _core.OzraError as refused:
        assert text in str(refused), str(refused)
        return str(refused)
    raise AssertionError(f"not refused: expected {text!r}")


def project_files(project: pathlib.Path) -> dict[str, bytes]:
    """Every file of the project's data but the chain index (an accelerator a read may rewrite)."""
    data = project / "ozra-local-data"
    return {str(path.relative_to(data)): path.read_bytes() for path in sorted(data.rglob("*"))
            if path.is_file() and not path.name.endswith(".index.json")}


def refused_writing_nothing(project: pathlib.Path, call, text: str) -> None:
    """A call refused because of a staged cursor writes nothing: the same input may be sent
    again once the session is settled."""
    before = project_files(project)
    expect_refused(call, text)
    assert project_files(project) == before


FIRE_DIED = "whose fire died with its call before the action was performed"
TOKEN_LOST = "whose resume token was lost before it was stored"


def carried(kind: str, lost: str, *sessions: str, reason: str = "ops approved") -> str:
    """The reason of a decision carried from session to session (`sessions`, the latest first),
    in each of which `lost` was lost: each names the session it came from and quotes its reason."""
    for session in reversed(sessions):
        reason = f"{kind} in session {session}, {lost}; parked again here. The reason there: {reason}"
    return reason


def approval(session: str, reason: str = "ops approved", at: str = "2026-01-01T00:00:00Z") -> dict:
    """An approval as the host records it before it asks for it."""
    return {"session_id": session, "kind": "approved", "reason": reason, "decided_at": at}


class Road:
    """One project, the answers its host was given, and the checks every road ends with."""

    def __init__(self, folder: str):
        os.environ.pop("OZRA_KEY_PASSPHRASE", None)
        os.environ.pop("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", None)
        self.folder = pathlib.Path(folder)
        self.project = keyed_project(self.folder / "project", ALLOW)
        self.root = str(self.project)
        self.lasting = self.folder / "lasting"  # the host's lasting records, outside the project
        self.answers: list[dict] = []  # the receipts the host was given and acted on
        self.lost_fires: set[str] = set()  # sessions whose `completed` link is a fire that died with its call

    def chains(self) -> pathlib.Path:
        return self.project / "ozra-local-data" / "chains"

    def file(self, session: str, extension: str) -> pathlib.Path:
        return self.chains() / (_core.blake3_hash(session.encode()) + extension)

    def links(self, session: str) -> list[dict]:
        return [json.loads(line) for line in guide.session_links(self.project, session)]

    def audit(self) -> list[dict]:
        path = self.project / "ozra-local-data" / "audit.jsonl"
        return [json.loads(line) for line in path.read_bytes().split(b"\n") if line] if path.exists() else []

    def audit_lines_left(self, *sessions: str) -> list[str]:
        """The audit lines left once each receipt `process` chained in the sessions (a link with
        no `kind`) has taken one line with its action_hash, as the auditor matches them: their
        action_hash. Every receipt must find its line."""
        left = [line["action_hash"] for line in self.audit()]
        for session in sessions:
            for link in self.links(session):
                if "kind" not in link["content"]:
                    left.remove(link["content"]["action_hash"])
        return left

    def process(self, action: dict) -> dict:
        answer = json.loads(_core.process(json.dumps(action).encode(), self.root))
        assert answer["status"] == "allowed", answer
        self.answers.append(answer["receipt"])
        return answer["receipt"]

    def suspend(self, session: str) -> dict:
        return json.loads(_core.process_suspend(PARKED, self.root, session, "1h", DEADLINE, "deny", "none", b""))

    def resume(self, session: str, token: str) -> dict:
        return json.loads(_core.process_resume(PARKED, self.root, session, token, b""))

    def fires(self, session: str, parked: dict) -> None:
        assert self.resume(session, parked["resume_token"]) == {"decision": "fire", "committed": True}

    def reason(self, session: str, seq: int) -> str:
        return self.links(session)[seq]["content"]["approver_decision"]["reason"]

    def approve(self, session: str, reason: str = "ops approved") -> None:
        guide.decide(self.project, approval(session, reason))

    def park_losing_the_token(self) -> None:
        """The guide's `park` of PARKED in SESSION, whose answer the host fails to keep: its
        suspend stays in flight."""
        def token_store_failed(parked: dict) -> None:
            raise OSError("the token store is full")

        try:
            guide.park(self.project, self.lasting, PARKED, SESSION, token_store_failed)
            raise AssertionError("the token was kept")
        except OSError:
            pass
        assert guide.suspends_in_flight(self.project) == [(SESSION, PARKED)]

    def settle_parked(self, session: str, token: str | None, fired: bool = False) -> None:
        """The guide's settling of a parked action's session: nothing it decided is refused."""
        assert guide.settle_parked(self.project, session, token, fired, OPERATOR, DECISION) == []

    def check(self, *sessions: str) -> None:
        performed, reasons = [], []
        for session in sessions:
            assert guide.chain_verifies(self.project, session, OPERATOR, DECISION), session
            assert not guide.cursor_is_staged(self.project, session), session
            links = self.links(session)
            assert [link["content"]["seq"] for link in links] == list(range(len(links)))
            recorded = [identity(link["content"]) for link in links]
            assert len(set(recorded)) == len(recorded), f"an action recorded twice in {session}"
            performed += [identity(link["content"]) for link in links
                          if link["content"].get("kind", "action") in ("action", "completed")
                          and session not in self.lost_fires]
            reasons += [link["content"]["approver_decision"]["reason"] for link in links
                        if "approver_decision" in link["content"]]
        assert len(set(performed)) == len(performed), "an action performed twice"
        # A fire that died with its call is tied to the session the action went on in, by the
        # approval carried there and in the host's lasting records.
        for session in self.lost_fires:
            assert [reason for reason in reasons if f"in session {session}," in reason], session
        carried = [json.loads(path.read_bytes()) for path in self.lasting.glob("*.json")]
        assert {record["session_id"] for record in carried if "carried_to" in record} == self.lost_fires
        # Every answer the host was given stands in its chain as it was given.
        for receipt in self.answers:
            assert receipt in self.links(receipt["content"]["session_id"]), receipt["content"]["seq"]
        # Nothing is left in flight in the host's records: every call settled.
        for session in sessions:
            records = guide.host_records(self.project, session)
            assert not list(records.glob("in-flight-*.json")), session
            assert all(json.loads(path.read_bytes())["done"] for path in records.glob("decision-*.json")), session
            assert not (records / "carry.json").exists(), f"{session} still held for a carry"
        assert guide.suspends_in_flight(self.project) == [] and guide.sessions_in_flight(self.project) == []


class FirstProcessStaged(Road):
    """The session's first `process` dies with its receipt staged: its line never reached the
    chain (no chain file, or an empty one). The cursor goes; the action, sent again, is the
    session's first link."""

    def prepare(self):
        self.in_flight = fast_action("ls", "2026-01-01T10:00:00Z")

    def crash(self):
        _core.process(json.dumps(self.in_flight).encode(), self.root)

    def settle(self):
        cursor, chain = self.file(SESSION, ".json"), self.file(SESSION, ".jsonl")
        staged = json.loads(cursor.read_bytes())["pending_push"]
        assert not chain.exists() or chain.read_bytes() == b""
        assert guide.cursor_is_staged(self.project, SESSION)
        refused_writing_nothing(self.project, lambda: self.process(fast_action("pwd", "2026-01-01T10:01:00Z")),
                                PENDING + str(cursor))

        assert guide.chain_verifies(self.project, SESSION, OPERATOR, DECISION)
        guide.restore_cursor(self.project, SESSION)
        assert not cursor.exists()
        assert guide.answer_in_chain(self.project, self.in_flight, None) is None
        receipt = self.process(self.in_flight)
        assert receipt["content"]["seq"] == 0
        # The same input signs the same receipt: the audit log holds one line for each call,
        # both with the hash of the one link.
        assert receipt == staged
        assert [line["action_hash"] for line in self.audit()] == [receipt["content"]["action_hash"]] * 2
        assert self.process(fast_action("pwd", "2026-01-01T10:01:00Z"))["content"]["seq"] == 1
        self.check(SESSION)


class FirstProcess(Road):
    """The session's first `process` dies at any point of its call, from the making of the
    session's (empty) chain file to the clearing of its cursor. The host follows the guide
    after a crash: it settles a staged cursor, then looks for its action in the chain; a link
    found is its answer, else it sends the action again, which becomes the first link."""

    def prepare(self):
        self.in_flight = fast_action("ls", "2026-01-01T10:00:00Z")

    def crash(self):
        _core.process(json.dumps(self.in_flight).encode(), self.root)

    def settle(self):
        if guide.cursor_is_staged(self.project, SESSION):
            assert guide.chain_verifies(self.project, SESSION, OPERATOR, DECISION)
            guide.restore_cursor(self.project, SESSION)
        receipt = guide.answer_in_chain(self.project, self.in_flight, None)
        if receipt is None:
            receipt = self.process(self.in_flight)
        else:
            self.answers.append(receipt)  # the host acts on it
        assert receipt["content"]["seq"] == 0
        assert self.process(fast_action("pwd", "2026-01-01T10:01:00Z"))["content"]["seq"] == 1
        self.check(SESSION)


class FirstProcessSuspended(Road):
    """The session's first `process`, for an action a human must decide, dies once it has
    made the session's chain file: sent again it is suspended with its ticket, and the session
    goes on."""

    def prepare(self):
        self.in_flight = dict(fast_action("pay", "2026-01-01T10:00:00Z"), verb="payment", tool_name="pay",
                              fields={"amount": "12.00"})

    def crash(self):
        _core.process(json.dumps(self.in_flight).encode(), self.root)

    def settle(self):
        assert not guide.cursor_is_staged(self.project, SESSION)
        assert guide.session_links(self.project, SESSION) == []
        answers = [json.loads(_core.process(json.dumps(self.in_flight).encode(), self.root)) for _ in range(2)]
        assert [answer["status"] for answer in answers] == ["suspended"] * 2
        assert answers[0]["ticket"] == answers[1]["ticket"]
        assert self.process(fast_action("ls", "2026-01-01T10:01:00Z"))["content"]["seq"] == 0
        self.check(SESSION)


class FirstSuspendUnwritten(Road):
    """The session's first `process_suspend` dies once it has made the session's chain file,
    before anything else: no token was handed out, nothing is staged, and the action is parked
    again in the same session."""

    def prepare(self):
        pass

    def crash(self):
        self.suspend(SESSION)

    def settle(self):
        assert not guide.cursor_is_staged(self.project, SESSION)
        assert _core.process_read_chain_head(self.root, SESSION) is None
        parked = self.suspend(SESSION)
        self.approve(SESSION)
        assert self.resume(SESSION, parked["resume_token"]) == {"decision": "fire", "committed": True}
        self.check(SESSION)


class SecondProcess(Road):
    """A session whose first action the host has the answer to (seq 0); the second is in
    flight when `process` is killed."""

    in_flight_at = "2026-01-01T10:01:00Z"

    def prepare(self):
        self.known = fast_action("ls", "2026-01-01T10:00:00Z")
        self.process(self.known)
        self.in_flight = fast_action("pwd", self.in_flight_at)

    def crash(self):
        _core.process(json.dumps(self.in_flight).encode(), self.root)


class ProcessBeforeTheChain(SecondProcess):
    """`process` dies after its audit line, before anything of the session is written: the
    chain's last link is the one the host knows, so the action is sent again. The two actions
    were taken in the same second: only the host's records tell the link apart."""

    in_flight_at = "2026-01-01T10:00:00Z"

    def settle(self):
        assert not guide.cursor_is_staged(self.project, SESSION)
        assert guide.answer_in_chain(self.project, self.in_flight, 0) is None
        assert self.process(self.in_flight)["content"]["seq"] == 1
        assert len(self.audit()) == 3
        self.check(SESSION)


class ProcessChainedUnanswered(SecondProcess):
    """`process` dies after its receipt's line reached the chain, before the host had the
    answer (with the cursor still staged, or settled): the chain's last link is the answer,
    and the action is not sent again."""

    def settle(self):
        if guide.cursor_is_staged(self.project, SESSION):
            staged = json.loads(self.file(SESSION, ".json").read_bytes())["pending_push"]
            assert self.links(SESSION)[-1] == staged
            assert guide.chain_verifies(self.project, SESSION, OPERATOR, DECISION)
            guide.restore_cursor(self.project, SESSION)
        # The action the host has the answer to is not taken for the one in flight.
        assert guide.answer_in_chain(self.project, self.known, 0) is None
        receipt = guide.answer_in_chain(self.project, self.in_flight, 0)
        assert receipt is not None and receipt["content"]["seq"] == 1
        assert receipt["content"]["action"]["fields"] == self.in_flight["fields"]
        self.answers.append(receipt)  # the host acts on it
        # Sent again all the same, it is refused, and the refusal names that link.
        expect_refused(lambda: self.process(self.in_flight),
                       "; this session already holds this action (its link at seq 1): if a crash cut short the call "
                       "that sent it, act on that link, its answer, and do not send it again; otherwise give it "
                       "its own session_id")
        assert self.process(fast_action("id", "2026-01-01T10:02:00Z"))["content"]["seq"] == 2
        assert len(self.audit()) == 3
        self.check(SESSION)


class FirstSuspendStaged(Road):
    """The session's first `process_suspend` dies with its link staged, before the line was
    written: no token was handed out. The cursor goes and the action is parked again in the
    same session."""

    def prepare(self):
        pass

    def crash(self):
        self.suspend(SESSION)

    def settle(self):
        assert guide.cursor_is_staged(self.project, SESSION)
        refused_writing_nothing(self.project, lambda: self.suspend(SESSION), "cursor stage: " + PENDING)
        guide.restore_cursor(self.project, SESSION)
        assert _core.process_read_chain_head(self.root, SESSION) is None
        parked = self.suspend(SESSION)
        self.approve(SESSION)
        self.fires(SESSION, parked)
        assert self.resume(SESSION, parked["resume_token"]) == {"decision": "replay", "committed": False}
        assert self.audit() == []
        self.check(SESSION)


class SuspendTokenLost(Road):
    """`process_suspend` dies after its link reached the chain, before the host kept the token
    (the cursor still staged, or settled). The session is closed with a denial that says why,
    and the action is parked again in a new session."""

    again = SESSION + "-again"
    road_at = "2026-01-01T12:00:00Z"  # the instant the host records when it begins the road

    def prepare(self):
        pass

    def crash(self):
        self.suspend(SESSION)

    def come_back(self) -> None:
        """The host back: the session settled, with no token kept."""
        self.settle_parked(SESSION, None)

    def park_anew(self) -> dict:
        """The road's "park anew": the action parked in the new session, the first one's
        decisions carried into it."""
        parked = self.suspend(self.again)
        guide.carry_decisions(self.project, SESSION, self.again, "token", self.road_at)
        return parked

    def closes_and_fires_anew(self) -> None:
        """The road followed to "park anew": the first session closed with the host's denial,
        signed at the instant recorded; the action parked, approved and fired in the new one."""
        assert guide.after_lost_token(self.project, SESSION, self.again, self.road_at) == "park anew"
        parked = self.park_anew()
        self.approve(self.again)
        self.fires(self.again, parked)
        closed = self.links(SESSION)
        assert [link["content"]["kind"] for link in closed] == ["suspended", "denied"]
        assert closed[1]["content"]["approver_decision"] == {
            "decision": "rejected", "approver_identity": DECISION, "decided_at": self.road_at,
            "reason": f"resume token lost before it was stored; parked again in session {self.again}"}

    def settle(self):
        self.come_back()
        assert _core.process_read_chain_head(self.root, SESSION) == "suspended"
        expect_refused(lambda: self.suspend(SESSION), SECOND_SUSPENSION)
        self.closes_and_fires_anew()
        assert _core.process_sweep(self.root, SESSION, DEADLINE) == {"outcome": "already_terminal",
                                                                     "existing": "denied"}
        self.check(SESSION, self.again)


class ParkKilledStepAgain(SuspendTokenLost):
    """A worker's step sends an order to process, which sends it to a human, and parks it as
    process signed it, the payee committed; the guide's `park` is killed inside
    `process_suspend`, its link written, before the token was kept. Back, the host follows the
    road of a lost token, and the worker goes on with its step: the order sent again is
    committed with fresh salts, another action spec, and its park is refused, nothing written,
    since the step's session parks one order. The order is decided and fires once, in the new
    session."""

    def step(self) -> bytes:
        """The worker's step: the order sent to process, and its answer as signed."""
        order = {"verb": "payment", "tool_name": "pay", "workflow": "wf", "account": "acct", "session_id": SESSION,
                 "fields": {"amount": "12.00", "payee": "DE89370400440532013000"}, "redact_fields": ["payee"],
                 "redact_strategy": "commit_and_reveal"}
        answer = json.loads(_core.process(json.dumps(order).encode(), self.root))
        assert answer["status"] == "suspended", answer
        return guide.as_signed(answer["receipt"]["content"]["action"])

    def crash(self):
        guide.park(self.project, self.lasting, self.step(), SESSION, lambda parked: None)

    def settle(self):
        [(session, action)] = guide.suspends_in_flight(self.project)
        assert session == SESSION
        self.come_back()
        assert guide.after_lost_token(self.project, SESSION, self.again, self.road_at) == "park anew"
        parked = guide.park(self.project, self.lasting, action, self.again, lambda parked: None)
        guide.carry_decisions(self.project, SESSION, self.again, "token", self.road_at)
        sent_again = self.step()
        assert sent_again != action  # fresh salts: another action spec
        before = host_files(self.project)
        try:
            guide.park(self.project, self.lasting, sent_again, SESSION, lambda parked: None)
            raise AssertionError("the step sent again parked its order a second time")
        except RuntimeError as refused:
            assert "an action is parked here already (its head is 'denied')" in str(refused), str(refused)
        assert host_files(self.project) == before
        self.approve(self.again)
        assert json.loads(_core.process_resume(action, self.root, self.again, parked["resume_token"], b"")) == {
            "decision": "fire", "committed": True}
        assert [link["content"]["kind"] for link in self.links(SESSION)] == ["suspended", "denied"]
        self.check(SESSION, self.again)


class TokenLostThenDecided(SuspendTokenLost):
    """The token is lost as above, and the action decided before the host comes back (`decider`
    is what a decider or the sweep did), or between its read of the head and its closing
    (`raced`). A denial or an expiry stands: nothing is parked again. An approval or an
    escalation is carried into the new session, where the action is decided and resumed."""

    decider = "denied"
    raced = False

    def decide(self) -> None:
        """What another process of the fleet decides on the parked action."""
        if self.decider == "expired":
            assert guide.sweep(self.project, SESSION, DEADLINE) == {"outcome": "appended", "kind": "expired"}
        else:
            guide.decide(self.project, {"session_id": SESSION, "kind": self.decider, "reason": f"ops {self.decider}",
                                        "decided_at": "2026-01-01T11:00:00Z"})

    def decide_outside_the_fleet(self) -> None:
        """The same decision by a decider outside the fleet, which takes no host lock and keeps no
        record: only the module's calls."""
        if self.decider == "expired":
            assert _core.process_sweep(self.root, SESSION, DEADLINE) == {"outcome": "appended", "kind": "expired"}
        else:
            _core.process_append_decision(self.root, SESSION, self.decider, reason=f"ops {self.decider}",
                                          decided_at="2026-01-01T11:00:00Z")

    def decide_before_the_host(self) -> None:
        """The decider, before the host is back: refused while the cursor is staged (nothing
        written), it settles the session (it holds no token) and decides again."""
        try:
            self.decide()
        except _core.OzraError as refused:
            assert "cursor stage: " + PENDING in str(refused)
            self.settle_parked(SESSION, None)
            self.decide()

    def road(self) -> str:
        if not self.raced:
            return guide.after_lost_token(self.project, SESSION, self.again, self.road_at)
        # A decider outside the fleet comes right after the road's first read of the head.
        reads = []
        real = GUIDE["_core"]

        class Racing:
            def __getattr__(self, name):
                return getattr(real, name)

            def process_read_chain_head(self, root, session):
                head = real.process_read_chain_head(root, session)
                reads.append(head)
                if len(reads) == 1:
                    road.decide_outside_the_fleet()
                return head

        road = self
        GUIDE["_core"] = Racing()
        try:
            return guide.after_lost_token(self.project, SESSION, self.again, self.road_at)
        finally:
            GUIDE["_core"] = real
            assert reads[0] == "suspended"

    def settle(self):
        if not self.raced:
            self.decide_before_the_host()
        self.come_back()
        outcome = self.road()
        kinds = [link["content"]["kind"] for link in self.links(SESSION)]
        if self.decider in ("denied", "expired"):
            assert outcome == self.decider
            assert kinds == ["suspended", self.decider]  # the closing was refused, or never asked for
            assert _core.process_read_chain_head(self.root, self.again) is None
            self.check(SESSION)
            return
        assert outcome == "park anew"
        parked = self.park_anew()
        decided = [link["content"] for link in self.links(self.again)[1:]]
        assert [content["kind"] for content in decided] == [self.decider]
        assert decided[0]["approver_decision"]["reason"] == carried(self.decider, TOKEN_LOST, SESSION,
                                                                     reason=f"ops {self.decider}")
        # Carried once: the road run again after a crash appends nothing more.
        guide.carry_decisions(self.project, SESSION, self.again, "token", self.road_at)
        assert len(self.links(self.again)) == 2
        if self.decider == "approved":
            assert kinds == ["suspended", "approved"]  # left as it is
        else:
            assert kinds == ["suspended", "escalated", "denied"]
            self.approve(self.again, "finance lead approved")
        self.fires(self.again, parked)
        self.check(SESSION, self.again)


def token_lost_then(decider: str, raced: bool = False) -> type:
    return type(f"TokenLostThen{decider}", (TokenLostThenDecided,), {"decider": decider, "raced": raced})


class ClosingCutShort(SuspendTokenLost):
    """Two kills: the token is lost, then the road's closing decision dies in its turn. Run
    again with the same sessions and instant, the road finds the closing or appends it once."""

    def settle(self):
        self.come_back()

    def crash_again(self):
        guide.after_lost_token(self.project, SESSION, self.again, self.road_at)

    def settle_again(self):
        self.settle_parked(SESSION, None)
        self.closes_and_fires_anew()
        self.check(SESSION, self.again)


class ApprovedResume(Road):
    """An action parked and approved; its resume is the call the kill cuts short."""

    def prepare(self):
        self.parked = self.suspend(SESSION)
        self.approve(SESSION)

    def crash(self):
        self.resume(SESSION, self.parked["resume_token"])


class ResumeUncertain(ApprovedResume):
    """A resume dies between its claim marker and its `completed` link: the action answers
    "uncertain". The host's records say it was not performed: the marker is moved aside and the
    next resume fires it once. Killed once its `completed` link was staged, the resume left the
    cursor staged too: the resume after the marker went is refused for it, having written
    nothing, until the session is settled (its chain holds no `completed` link: not fired)."""

    def settle(self):
        token, spec = self.parked["resume_token"], self.parked["action_spec"]
        for _ in range(2):
            assert self.resume(SESSION, token) == {"decision": "uncertain", "committed": False}
        marker = guide.claim_marker(self.project, SESSION, spec)
        assert marker.exists()
        written = marker.read_bytes()
        if written:  # killed once the marker was synced, not while it was being written
            assert json.loads(written)["session_id"] == SESSION and json.loads(written)["action_hash"] == spec
        kept = guide.release_claim(self.project, SESSION, spec, self.folder / "kept")
        assert kept.read_bytes() == written and not marker.exists()
        if guide.cursor_is_staged(self.project, SESSION):
            refused_writing_nothing(self.project, lambda: self.resume(SESSION, token), PENDING)
            self.settle_parked(SESSION, token)
        assert self.resume(SESSION, token) == {"decision": "fire", "committed": True}
        assert self.resume(SESSION, token) == {"decision": "replay", "committed": False}
        assert [link["content"]["kind"] for link in self.links(SESSION)] == ["suspended", "approved", "completed"]
        self.check(SESSION)


class RestoredMidFire(ApprovedResume):
    """The kill's state is a backup taken between a fire's claim marker and its `completed` link,
    put back once the fire was performed and recorded since, in the host's lasting records (which
    no restore reaches): the module answers "uncertain". resume_once moves the marker to the
    lasting records and the module appends the link; nothing is performed again, and the session
    is left open nowhere. A cursor the backup holds staged is settled first, as resume_once's
    error says, the marker left where it was until then."""

    def fire_recorded_since(self) -> None:
        """The fire performed since the backup, as the host's lasting records hold it."""
        spec = self.parked["action_spec"]
        record = guide.performed_record(guide.lasting_records(self.project, self.lasting), SESSION)
        assert guide.create_record(record, {"session_id": SESSION, "action_spec": spec,
                                            "project": str(self.project.resolve()), "recorded_at": "2026-01-01T11:00:00Z"})

    def settle(self):
        token, spec = self.parked["resume_token"], self.parked["action_spec"]
        assert self.resume(SESSION, token) == {"decision": "uncertain", "committed": False}
        self.fire_recorded_since()
        performed: list[str] = []

        def resume_once() -> dict:
            return guide.resume_once(self.project, self.lasting, PARKED, self.parked, lambda: performed.append(SESSION))

        marker = guide.claim_marker(self.project, SESSION, spec)
        if guide.cursor_is_staged(self.project, SESSION):
            try:
                resume_once()
                raise AssertionError("resumed with the cursor staged")
            except RuntimeError as refused:
                assert "settle the session (settle_parked" in str(refused)
            assert marker.exists()
            self.settle_parked(SESSION, token)
        for _ in range(2):
            assert resume_once() == {"decision": "replay", "committed": False}
        assert performed == [] and (self.lasting / marker.name).exists()  # the claim the backup held
        assert [link["content"]["kind"] for link in self.links(SESSION)] == ["suspended", "approved", "completed"]
        self.check(SESSION)


class RestoredMidFireClaimedAgain(RestoredMidFire):
    """Two kills: the first leaves a backup taken between a fire's claim and its link, put back
    after the fire was performed and recorded; then resume_once's own second ask is killed in
    its turn, once the module made its new claim. The next resume_once keeps that claim beside
    the first one it kept, never over it, and performs nothing."""

    def settle(self):
        self.marker = guide.claim_marker(self.project, SESSION, self.parked["action_spec"])
        self.claims = [self.marker.read_bytes()]
        self.fire_recorded_since()

    def never_performed(self) -> None:
        raise AssertionError("performed again")

    def crash_again(self):
        guide.resume_once(self.project, self.lasting, PARKED, self.parked, self.never_performed)

    def settle_again(self):
        self.claims.append(self.marker.read_bytes())
        assert self.claims[1] != self.claims[0]
        for _ in range(2):
            answer = guide.resume_once(self.project, self.lasting, PARKED, self.parked, self.never_performed)
            assert answer == {"decision": "replay", "committed": False}
        kept = self.lasting
        assert [(kept / name).read_bytes() for name in (self.marker.name, f"{self.marker.name}.1")] == self.claims
        assert [link["content"]["kind"] for link in self.links(SESSION)] == ["suspended", "approved", "completed"]
        self.check(SESSION)


WORKFLOW = "digest"  # the session of the actions below: no session_id, so their workflow


def digest(to: str, city: str, at: str, strategy: str) -> dict:
    """An action of a session several processes write: the workflow's own, no session_id. The
    address is personal data (redacted or committed); the city tells the actions apart."""
    return {"verb": "tool_call", "tool_name": "send_digest", "workflow": WORKFLOW, "account": "acct",
            "clock_override": at, "fields": {"to": to, "city": city}, "redact_strategy": strategy}


class SharedSession(Road):
    """Two processes write one workflow's session. Process A knows its own link (seq 0); B's
    link follows (seq 1), with A's tool and instant; A's next action is in flight when A is
    killed. B then goes on (once the cursor is settled when the kill left it staged), and A's
    recovery finds its answer past B's links, or sends the action again when none is there."""

    strategy = "destructive"
    at = "2026-01-01T10:00:00Z"

    def prepare(self):
        self.kept_by_a = [self.process(digest("a0@example.org", "Porto", "2026-01-01T09:00:00Z", self.strategy))]
        self.kept_by_b = [self.process(digest("b0@example.org", "Faro", self.at, self.strategy))]
        self.in_flight = digest("ana@example.org", "Lisbon", self.at, self.strategy)

    def crash(self):
        _core.process(json.dumps(self.in_flight).encode(), self.root)

    def settle(self):
        before = self.links(WORKFLOW)
        written = len(before) == 3  # the kill came after the in-flight action's line was written
        kept = self.kept_by_a + self.kept_by_b
        b_next = digest("b1@example.org", "Braga", "2026-01-01T10:01:00Z", self.strategy)
        staged = guide.cursor_is_staged(self.project, WORKFLOW)
        if staged:
            refused_writing_nothing(self.project, lambda: self.process(b_next), PENDING)
        # The chain is whole: A's records alone do not account for B's link, the records of
        # both do, and what lies past them is the link of A's call in flight.
        assert guide.chain_verifies(self.project, WORKFLOW, OPERATOR, DECISION)
        assert guide.links_past_records(self.project, WORKFLOW, self.kept_by_a) == before[1:]
        past = guide.links_past_records(self.project, WORKFLOW, kept)
        assert past == before[2:]
        assert all(guide.answer_in_chain(self.project, self.in_flight, 0, kept) == link for link in past)
        if staged:
            guide.restore_cursor(self.project, WORKFLOW)

        self.kept_by_b.append(self.process(b_next))
        kept = self.kept_by_a + self.kept_by_b
        found = guide.answer_in_chain(self.project, self.in_flight, 0, kept)
        if written:
            assert found == before[2] and found["content"]["action"]["fields"]["city"] == "Lisbon"
            self.answers.append(found)  # A acts on it
            if self.strategy == "commit_and_reveal":
                # Its reveals died with the call: no file of the project holds any.
                assert "_sd" in found["content"]["action"]["fields"]["to"]
                data = self.project / "ozra-local-data"
                assert [f for f in data.rglob("*") if f.is_file() and b"salt_hex" in f.read_bytes()] == []
        else:
            assert found is None
            self.process(self.in_flight)
        self.process(digest("a2@example.org", "Evora", "2026-01-01T10:02:00Z", self.strategy))
        assert len(self.links(WORKFLOW)) == 5
        self.check(WORKFLOW)


class SharedSessionCommitted(SharedSession):
    """The same with committed values: sent again, the action would be a new one."""

    strategy = "commit_and_reveal"


class Parked(Road):
    """An action parked in its session, the deadline DEADLINE."""

    def prepare(self):
        self.parked = self.suspend(SESSION)


class DecisionCutShort(Parked):
    """`process_append_decision` is killed while it appends an approval the host recorded in
    flight. The cursor is settled, and the approval is appended again only when it is not in
    the chain; the action then fires once."""

    def crash(self):
        self.approve(SESSION)

    def settle(self):
        landed = len(self.links(SESSION)) == 2
        if guide.cursor_is_staged(self.project, SESSION):
            refused_writing_nothing(self.project, lambda: _core.process_append_decision(
                self.root, SESSION, "denied", reason="ops denied", decided_at="2026-01-01T00:01:00Z"),
                "cursor stage: " + PENDING)
        assert (guide.decision_in_chain(self.project, approval(SESSION)) is not None) == landed
        # The records and the chain agree; the approval in flight is found, or appended again.
        token = self.parked["resume_token"]
        self.settle_parked(SESSION, token)
        assert guide.decision_in_chain(self.project, approval(SESSION)) == 1
        assert guide.parked_links_past_records(self.project, SESSION, token) == []
        assert self.resume(SESSION, token) == {"decision": "fire", "committed": True}
        assert self.resume(SESSION, token) == {"decision": "replay", "committed": False}
        assert [link["content"]["kind"] for link in self.links(SESSION)] == ["suspended", "approved", "completed"]
        self.check(SESSION)


class SweepCutShort(Parked):
    """A due sweep is killed while it appends its `expired` link. The cursor is settled and the
    sweep simply run again: it appends the link, or finds the one that landed."""

    def crash(self):
        guide.sweep(self.project, SESSION, DEADLINE)

    def settle(self):
        landed = len(self.links(SESSION)) == 2
        self.settle_parked(SESSION, self.parked["resume_token"])
        again = guide.sweep(self.project, SESSION, DEADLINE)
        assert again == ({"outcome": "already_terminal", "existing": "expired"} if landed
                         else {"outcome": "appended", "kind": "expired"})
        assert self.resume(SESSION, self.parked["resume_token"]) == {"decision": "terminal", "committed": False,
                                                                    "kind": "expired"}
        assert [link["content"]["kind"] for link in self.links(SESSION)] == ["suspended", "expired"]
        self.check(SESSION)


class FireLost(ApprovedResume):
    """A resume is killed after its `completed` link was written, before the host had the fire:
    every resume then answers "replay", and the host's records show the action not performed.
    It is parked again in a new session and the first session's approval carried there, with a
    reason naming the first."""

    again = SESSION + "-again"
    road_at = "2026-01-01T12:00:00Z"

    def begin_road(self, session: str, again: str) -> None:
        """The road of a fire that died in `session`, begun in the host's lasting records: the
        action carried to `again`, with the road's instant."""
        recorded = guide.record_lost_fire(self.project, self.lasting, session, self.parked["action_spec"], again,
                                          self.road_at)
        assert recorded == (again, self.road_at)

    def fire_died(self, session: str, token: str, again: str) -> dict:
        """The host back after a fire died in `session`: its resume answers "replay", and the road
        of a fire that died settles the session; the action parked again in `again`, the
        approval carried there."""
        assert self.resume(session, token) == {"decision": "replay", "committed": False}
        self.begin_road(session, again)
        assert guide.after_lost_fire(self.project, session, token, again, OPERATOR, DECISION) == []
        self.lost_fires.add(session)
        parked = self.suspend(again)
        guide.carry_decisions(self.project, session, again, "fire", self.road_at)
        return parked

    def settle(self):
        parked = self.fire_died(SESSION, self.parked["resume_token"], self.again)
        self.fires(self.again, parked)
        assert self.resume(self.again, parked["resume_token"]) == {"decision": "replay", "committed": False}
        assert [link["content"]["kind"] for link in self.links(SESSION)] == ["suspended", "approved", "completed"]
        assert [link["content"]["kind"] for link in self.links(self.again)] == ["suspended", "approved", "completed"]
        assert self.reason(self.again, 1) == carried("approved", FIRE_DIED, SESSION)
        self.check(SESSION, self.again)


class CarryCutShort(FireLost):
    """Two kills: a fire dies, then the approval carried into the new session dies in its call.
    Settled, the approval is found or appended again, once, and the action fires once."""

    def settle(self):
        token = self.parked["resume_token"]
        assert self.resume(SESSION, token) == {"decision": "replay", "committed": False}
        self.begin_road(SESSION, self.again)
        assert guide.after_lost_fire(self.project, SESSION, token, self.again, OPERATOR, DECISION) == []
        self.lost_fires.add(SESSION)
        self.parked_again = self.suspend(self.again)

    def crash_again(self):
        guide.carry_decisions(self.project, SESSION, self.again, "fire", self.road_at)

    def settle_again(self):
        token = self.parked_again["resume_token"]
        self.settle_parked(self.again, token)
        guide.carry_decisions(self.project, SESSION, self.again, "fire", self.road_at)
        assert [link["content"]["kind"] for link in self.links(self.again)] == ["suspended", "approved"]
        assert self.links(self.again)[1]["content"]["approver_decision"]["decided_at"] == self.road_at
        assert guide.parked_links_past_records(self.project, self.again, token) == []
        assert self.resume(self.again, token) == {"decision": "fire", "committed": True}
        self.check(SESSION, self.again)


class SecondFireLost(FireLost):
    """Two kills: the fire handed out in the new session dies too. The approval carried into a
    third session names the second, whose fire died last, and quotes its approval, which names
    the first: the reasons lead back to the human's approval."""

    third = SESSION + "-third"

    def settle(self):
        self.parked_again = self.fire_died(SESSION, self.parked["resume_token"], self.again)

    def crash_again(self):
        self.resume(self.again, self.parked_again["resume_token"])

    def settle_again(self):
        self.fires(self.third, self.fire_died(self.again, self.parked_again["resume_token"], self.third))
        assert self.reason(self.third, 1) == carried("approved", FIRE_DIED, self.again, SESSION)
        self.check(SESSION, self.again, self.third)


class TokenLostTwice(TokenLostThenDecided):
    """Two kills: the token is lost and the action approved before the host comes back; the
    parking in the new session dies in its turn, its token lost too. The first approval is
    carried into the new session all the same, and from there into a third, where the action
    fires once; the reasons lead back to the first approval."""

    decider = "approved"
    third = SESSION + "-third"

    def settle(self):
        self.decide_before_the_host()
        self.come_back()
        assert self.road() == "park anew"

    def crash_again(self):
        self.suspend(self.again)

    def settle_again(self):
        self.settle_parked(self.again, None)
        if _core.process_read_chain_head(self.root, self.again) is None:
            # Nothing was parked in the new session (its first link never written): parked there
            # again, the token kept this time, the approval carried, and the action fires there.
            parked = self.suspend(self.again)
            guide.carry_decisions(self.project, SESSION, self.again, "token", self.road_at)
            self.fires(self.again, parked)
            self.check(SESSION, self.again)
            return
        # Parked there, its token lost: the first approval is carried in all the same, then the
        # road goes on from there.
        guide.carry_decisions(self.project, SESSION, self.again, "token", self.road_at)
        third_at = "2026-01-01T13:00:00Z"
        assert guide.after_lost_token(self.project, self.again, self.third, third_at) == "park anew"
        parked = self.suspend(self.third)
        guide.carry_decisions(self.project, self.again, self.third, "token", third_at)
        self.fires(self.third, parked)
        assert self.reason(self.third, 1) == carried("approved", TOKEN_LOST, self.again, SESSION)
        self.check(SESSION, self.again, self.third)


class FleetCallCutShort(Road):
    """A process of a fleet dies in its call (`send`): its record stays in flight. While a link
    past the fleet's records answers no record, the settling stops and settles nothing; with
    the record, the session is settled once, and the answer is found or the action sent again
    with its instant."""

    def prepare(self):
        self.answers.append(guide.send(self.project, self.lasting, fast_action("ls", "2026-01-01T10:00:00Z"),
                                       OPERATOR, DECISION)["receipt"])
        self.in_flight = {key: value for key, value in fast_action("pwd", "").items() if key != "clock_override"}

    def crash(self):
        guide.send(self.project, self.lasting, self.in_flight, OPERATOR, DECISION)

    def settle(self):
        [(record, held)] = guide.records_in_flight(self.project, SESSION)
        staged = guide.cursor_is_staged(self.project, SESSION)
        if staged and len(self.links(SESSION)) == 2:
            written = record.read_bytes()
            record.unlink()  # as if the process had written without recording its action
            try:
                guide.settle_session(self.project, SESSION, OPERATOR, DECISION)
                raise AssertionError("a link no record accounts for was settled over")
            except RuntimeError:
                assert guide.cursor_is_staged(self.project, SESSION)
            record.write_bytes(written)
        assert guide.settle_session(self.project, SESSION, OPERATOR, DECISION) == staged
        assert guide.settle_session(self.project, SESSION, OPERATOR, DECISION) is False
        [(action, found, sent_again)] = guide.recover_in_flight(self.project, self.lasting, SESSION, OPERATOR, DECISION)
        assert action == held["input"] and action["clock_override"]
        answer = found or sent_again["receipt"]
        assert (found is None) != (sent_again is None)
        assert answer["content"]["captured_at"] == action["clock_override"]
        self.answers.append(answer)
        assert guide.kept_receipts(self.project, SESSION) == self.links(SESSION)
        # A call killed before its receipt was chained left its audit line; sent again with the
        # same input, the action signed the same receipt: two lines with one action_hash.
        assert self.audit_lines_left(SESSION) == ([] if found else [answer["content"]["action_hash"]])
        self.check(SESSION)


class FireLostStaged(FireLost):
    """A resume is killed after its `completed` line was written, before its cursor commit: the
    cursor stays staged, and no call is refused for it (resumes answer "replay", sweeps
    "already_terminal"). The road of a fire that died settles it with the rest."""

    def settle(self):
        token = self.parked["resume_token"]
        assert guide.cursor_is_staged(self.project, SESSION)
        assert self.links(SESSION)[-1]["content"]["kind"] == "completed"
        assert self.resume(SESSION, token) == {"decision": "replay", "committed": False}
        assert _core.process_sweep(self.root, SESSION, DEADLINE) == {"outcome": "already_terminal",
                                                                     "existing": "completed"}
        assert guide.cursor_is_staged(self.project, SESSION)
        super().settle()


def host_files(project: pathlib.Path) -> dict[str, bytes]:
    """Every file of the project's data and of the host's records (its locks and their gates aside)."""
    records = project / "host-records"
    return dict(project_files(project), **{str(path.relative_to(project)): path.read_bytes()
                                           for path in sorted(records.rglob("*"))
                                           if path.is_file() and path.name not in ("lock", "gate")})


class SplitDecisionCutShort(Road):
    """A split deployment, sharing one folder in turn: the worker's side holds only
    decision.pub, the approvers' side the seed. The worker's parking fails after
    `process_suspend` returned, its token never kept; a decider, approving, is killed after its
    record, before or as its link is written. The worker's side refuses every road that may
    sign, and deletes nothing; the approvers' side settles the session, finds the approval or
    appends it again, and the action, parked anew, fires once on the worker's side."""

    again = SESSION + "-again"
    road_at = "2026-01-01T12:00:00Z"

    def seed(self, held: bool) -> None:
        """The folder as the approvers' side has it (the seed there), or the worker's (none)."""
        seed = self.project / "ozra-local-data" / "decision.key"
        if held:
            seed.write_bytes(DECISION_SEED)
        else:
            seed.unlink(missing_ok=True)

    def prepare(self):
        (self.project / "ozra-local-data" / "decision.pub").write_text(DECISION + "\n")
        self.seed(False)

        self.park_losing_the_token()

    def crash(self):
        self.seed(True)
        self.approve(SESSION)

    def settle(self):
        self.seed(False)
        before = host_files(self.project)
        [(_, record)] = guide.decision_records(self.project, SESSION)
        assert record == {"decision": approval(SESSION), "sweep": False, "done": False}
        for road in (lambda: guide.settle_parked(self.project, SESSION, None, False, OPERATOR, DECISION),
                     lambda: guide.settle_decisions(self.project, SESSION),
                     lambda: guide.after_lost_token(self.project, SESSION, self.again, self.road_at),
                     lambda: guide.decide(self.project, approval(SESSION))):
            try:
                road()
                raise AssertionError("a road that may sign ran without the seed")
            except RuntimeError as refused:
                assert "run it on the approvers' side, where decision.key is" in str(refused), str(refused)
        assert host_files(self.project) == before, "a road refused without the seed changed a file"

        self.seed(True)  # the approvers' side
        self.settle_parked(SESSION, None)
        assert guide.decision_in_chain(self.project, approval(SESSION)) == 1
        assert guide.after_lost_token(self.project, SESSION, self.again, self.road_at) == "park anew"
        self.seed(False)  # the worker's side parks the action anew and keeps its token
        kept: list = []
        parked = guide.park(self.project, self.lasting, PARKED, self.again, kept.append)
        assert kept == [parked]
        self.seed(True)  # the approvers' side carries the approval
        guide.carry_decisions(self.project, SESSION, self.again, "token", self.road_at)
        self.seed(False)
        self.fires(self.again, parked)
        assert [link["content"]["kind"] for link in self.links(SESSION)] == ["suspended", "approved"]
        assert self.reason(self.again, 1) == carried("approved", TOKEN_LOST, SESSION)
        self.check(SESSION, self.again)


class InstantRace(Road):
    """An action sent again (its instant kept) waits in `record_in_flight` for another action in
    flight with its tool, account and instant; that one is answered and kept, then the waiting
    one's call is killed (before its link, with its link staged, or committed and not kept).
    Its record knows the other one's answer, so the recovery finds its own link, or sends it
    again, and does not take the other's for it."""

    at = "2026-01-01T10:01:00Z"

    def prepare(self):
        self.answers.append(guide.send(self.project, self.lasting, fast_action("ls", "2026-01-01T10:00:00Z"),
                                       OPERATOR, DECISION)["receipt"])
        # Another process's action in flight at the instant.
        self.other, self.other_record = guide.record_in_flight(self.project, fast_action("pwd", self.at))
        self.in_flight = fast_action("id", self.at)

    def crash(self):
        def other_answered():
            time.sleep(0.3)
            guide.process_and_keep(self.project, self.other)
            guide.drop_record(self.other_record)

        threading.Thread(target=other_answered).start()
        guide.send(self.project, self.lasting, self.in_flight, OPERATOR, DECISION)

    def settle(self):
        [(_, held)] = guide.records_in_flight(self.project, SESSION)
        assert held["input"] == self.in_flight and held["known_seq"] == 1
        [(action, found, sent_again)] = guide.recover_in_flight(self.project, self.lasting, SESSION, OPERATOR, DECISION)
        assert action == self.in_flight and (found is None) != (sent_again is None)
        answer = found or sent_again["receipt"]
        assert answer["content"]["action"]["fields"] == {"cmd": "id"} and answer["content"]["seq"] == 2
        self.answers += [guide.kept_receipts(self.project, SESSION)[1], answer]
        assert guide.kept_receipts(self.project, SESSION) == self.links(SESSION)
        self.check(SESSION)


class SendFailed(Road):
    """A `send` whose call the module fails at one of its system calls (the native test makes the
    one it arms fail): refused, its record dropped only when the chain and the cursor show that
    the call wrote nothing of it to the session, so the caller sends it again; otherwise left
    in flight, and the recovery finds its answer or sends it again. Either way the action is
    in the chain once, and the refusal is never sent again for ever."""

    def prepare(self):
        self.answers.append(guide.send(self.project, self.lasting, fast_action("ls", "2026-01-01T10:00:00Z"),
                                       OPERATOR, DECISION)["receipt"])
        self.in_flight = fast_action("pwd", "2026-01-01T10:01:00Z")

    def fail(self) -> str:
        """The call with the fault armed, and what became of its record: "dropped", "left in
        flight", or "went through" when the fault lay past the call."""
        try:
            self.answers.append(guide.send(self.project, self.lasting, self.in_flight, OPERATOR, DECISION)["receipt"])
            self.outcome = "went through"
        except _core.OzraError:
            self.outcome = "left in flight" if guide.records_in_flight(self.project, SESSION) else "dropped"
        return self.outcome

    def settle(self):
        if self.outcome == "went through":
            pass
        elif self.outcome == "dropped":
            assert not guide.cursor_is_staged(self.project, SESSION)
            assert guide.answer_in_chain(self.project, self.in_flight, 0) is None
            self.answers.append(guide.send(self.project, self.lasting, self.in_flight, OPERATOR, DECISION)["receipt"])
        else:
            [(action, found, sent_again)] = guide.recover_in_flight(self.project, self.lasting, SESSION, OPERATOR,
                                                                    DECISION)
            assert action == self.in_flight and (found is None) != (sent_again is None)
            self.answers.append(found or sent_again["receipt"])
        assert [link["content"]["action"]["fields"]["cmd"] for link in self.links(SESSION)] == ["ls", "pwd"]
        self.check(SESSION)


class RecoverFailed(SendFailed):
    """A process died before anything of its call reached the session, its record in flight;
    the recovery's call sent again fails at one system call of the module (the native test makes
    the one it arms fail with ENOSPC). A refusal that names that passing failure of the
    project's files, having written nothing, comes back with its record left in flight; one
    that wrote is raised, every record left. The next recovery sends the action, and it is in
    the chain once."""

    def prepare(self):
        super().prepare()
        with guide.session_lock(self.project, SESSION):
            guide.record_in_flight(self.project, self.in_flight)

    def fail(self) -> str:
        """The recovery with the fault armed, and what became of the record: "left in flight"
        (given back as the refusal), "raised" (left in flight too), or "went through"."""
        try:
            [(action, found, answer)] = guide.recover_in_flight(self.project, self.lasting, SESSION, OPERATOR,
                                                                DECISION)
        except _core.OzraError:
            self.outcome = "raised"
        else:
            assert action == self.in_flight
            if isinstance(answer, _core.OzraError):
                assert "(os error 28)" in str(answer), str(answer)
                self.outcome = "left in flight"
            else:
                self.outcome = "went through"
                self.answers.append(found or answer["receipt"])
        if self.outcome != "went through":
            assert [held["input"] for _, held in guide.records_in_flight(self.project, SESSION)] == [self.in_flight]
        return self.outcome


class ResendCutShort(Road):
    """Two kills: a call dies before anything of it reached the chain, then the recovery that
    sends it again dies in its turn (before that call wrote anything, with its link staged, or
    committed and not kept). The record stays until the action is settled: the next recovery
    finds the link the first one's call wrote, or sends the action again, once. Its values are
    committed, so that an action sent twice would be chained twice."""

    def prepare(self):
        self.answers.append(guide.send(self.project, self.lasting, digest(
            "a0@example.org", "Porto", "2026-01-01T09:00:00Z", "commit_and_reveal"), OPERATOR, DECISION)["receipt"])
        self.in_flight = digest("ana@example.org", "Lisbon", "2026-01-01T10:00:00Z", "commit_and_reveal")

    def crash(self):
        guide.send(self.project, self.lasting, self.in_flight, OPERATOR, DECISION)

    def settle(self):
        assert len(self.links(WORKFLOW)) == 1
        [(_, held)] = guide.records_in_flight(self.project, WORKFLOW)
        assert held["input"] == self.in_flight

    def crash_again(self):
        guide.recover_in_flight(self.project, self.lasting, WORKFLOW, OPERATOR, DECISION)

    def settle_again(self):
        [(_, held)] = guide.records_in_flight(self.project, WORKFLOW)
        assert held["input"] == self.in_flight
        [(action, found, sent_again)] = guide.recover_in_flight(self.project, self.lasting, WORKFLOW, OPERATOR,
                                                                DECISION)
        assert action == self.in_flight and (found is None) != (sent_again is None)
        self.answers.append(found or sent_again["receipt"])
        assert guide.recover_in_flight(self.project, self.lasting, WORKFLOW, OPERATOR, DECISION) == []
        assert len(self.links(WORKFLOW)) == 2
        # Each call killed before its receipt was chained left an audit line; its values committed
        # with salts of their own, its action_hash is in no chain.
        left = self.audit_lines_left(WORKFLOW)
        assert 1 <= len(left) <= 2 and not set(left) & {link["content"]["action_hash"] for link in self.links(WORKFLOW)}
        self.check(WORKFLOW)



class ResendKilledBeforeItSends(ResendCutShort):
    """Two kills: a call dies before anything of it reached the chain, then the recovery is
    killed once it knows that the action must be sent again, before it sends it: the process
    kills itself there (no call of the module runs between the two). The record is still
    there for the next recovery, which sends the action once."""

    def crash_again(self):
        def killed(*args, **kwargs):
            os.kill(os.getpid(), signal.SIGKILL)

        GUIDE["process_and_keep"] = GUIDE["send"] = killed  # in the child, which dies here
        guide.recover_in_flight(self.project, self.lasting, WORKFLOW, OPERATOR, DECISION)

class TwoMachines(Road):
    """Two sides that share no folder: the agent's (`project`: the operator key and
    decision.pub) and the approvers' (`approvers`: the decision seed and decision.pub). A parked
    action's session is carried between them with the guide's session_parcel and take_session."""

    def __init__(self, folder: str):
        super().__init__(folder)
        self.approvers = keyed_project(self.folder / "approvers")
        (self.approvers / "ozra-local-data" / "identity.key").unlink()
        (self.project / "ozra-local-data" / "decision.key").unlink()
        for side in (self.project, self.approvers):
            (side / "ozra-local-data" / "decision.pub").write_text(DECISION + "\n")

    def carry(self, session: str, to_approvers: bool) -> list[str]:
        """Carries a session to the other side; gives the kinds of the links it added there."""
        source, target = (self.project, self.approvers) if to_approvers else (self.approvers, self.project)
        added = guide.take_session(target, guide.session_parcel(source, session), OPERATOR, DECISION,
                                   AGENT_WRITES if to_approvers else APPROVERS_WRITE)
        return [link["content"]["kind"] for link in added]

    def check_both(self, *sessions: str) -> None:
        self.check(*sessions)
        agent = self.project
        self.project = self.approvers
        try:
            self.check(*sessions)
        finally:
            self.project = agent


class SwapCutShort(TwoMachines):
    """An approval carried back to the agent's side, whose take is killed in the middle of its
    swap: before the chain is moved over (`replace_killed` 1), or between the chain and the cursor
    (2). The kill is the road's own. Nothing is lost: the same bytes, taken again, finish the swap,
    and the action fires once."""

    replace_killed = 1

    def prepare(self):
        self.parked = guide.park(self.project, self.lasting, PARKED, SESSION, lambda parked: None)
        assert self.carry(SESSION, True) == ["suspended"]
        guide.decide(self.approvers, approval(SESSION))
        self.parcel = guide.session_parcel(self.approvers, SESSION)

    def crash(self):
        real, replaced = GUIDE["os"], []
        killed_at = self.replace_killed

        class Killing:
            def __getattr__(self, name):
                return getattr(real, name)

            def replace(self, *args):
                replaced.append(args)
                if len(replaced) == killed_at:
                    os.kill(os.getpid(), signal.SIGKILL)
                return real.replace(*args)

        GUIDE["os"] = Killing()  # in the child, which dies here
        guide.take_session(self.project, self.parcel, OPERATOR, DECISION, APPROVERS_WRITE)

    def settle(self):
        token = self.parked["resume_token"]
        left = [path for path in self.chains().iterdir() if path.name.endswith(".new")]
        assert [path.name.split(".")[1] for path in left] == [["jsonl", "json"][self.replace_killed - 1]]
        answer = self.resume(SESSION, token)
        if self.replace_killed == 1:
            assert answer == {"decision": "pending", "committed": False}
        else:  # the chain moved over, the cursor left at the parked link: refused, and not for good
            assert answer["decision"] == "refused" and answer["reason"].startswith(
                'session chain would not verify: LinkBroken { seq: 1, detail: "seq 1 out of order (expected 2)')
        added = guide.take_session(self.project, self.retaken(), OPERATOR, DECISION, APPROVERS_WRITE)
        assert [link["content"]["kind"] for link in added] == [["approved"], []][self.replace_killed - 1]
        self.fires(SESSION, self.parked)
        assert self.resume(SESSION, token) == {"decision": "replay", "committed": False}
        for path in left:
            path.unlink()  # safe to delete
        assert self.carry(SESSION, True) == ["completed"]
        self.check_both(SESSION)


    def retaken(self) -> bytes:
        """What the agent's side takes again: the same bytes."""
        return self.parcel


class SwapCutShortAtTheCursor(SwapCutShort):
    replace_killed = 2


class SwapCutShortTakenAnew(SwapCutShortAtTheCursor):
    """The same, the bytes of the take cut short gone: a new parcel from the approvers' side,
    which still holds its copy, settles the agent's side as well."""

    def retaken(self) -> bytes:
        return guide.session_parcel(self.approvers, SESSION)


class HandedOverDecisionCutShort(TwoMachines):
    """The split deployment on two machines: the agent's side loses the token of an action it
    parked and carries the session over; a decider there, approving, is killed in its call. The
    agent's side hands the road of a lost token to the approvers' side, which settles the
    session, finds the approval or appends it again, and runs the road; the action, parked anew
    on the agent's side, gets the approval carried and fires once there."""

    again = SESSION + "-again"
    road_at = "2026-01-01T12:00:00Z"

    def prepare(self):
        self.park_losing_the_token()
        assert self.carry(SESSION, True) == ["suspended"]

    def crash(self):
        guide.decide(self.approvers, approval(SESSION))

    def settle(self):
        assert guide.settle_parked(self.approvers, SESSION, None, False, OPERATOR, DECISION) == []
        assert guide.decision_in_chain(self.approvers, approval(SESSION)) == 1
        assert guide.after_lost_token(self.approvers, SESSION, self.again, self.road_at) == "park anew"
        assert self.carry(SESSION, False) == ["approved"]
        assert guide.suspends_in_flight(self.project) == [(SESSION, PARKED)]  # until the answer is back
        guide.drop_record(guide.suspend_record(self.project, SESSION))
        parked = guide.park(self.project, self.lasting, PARKED, self.again, lambda parked: None)
        assert self.carry(self.again, True) == ["suspended"]
        guide.carry_decisions(self.approvers, SESSION, self.again, "token", self.road_at)
        assert self.carry(self.again, False) == ["approved"]
        self.fires(self.again, parked)
        assert self.carry(self.again, True) == ["completed"]
        assert self.reason(self.again, 1) == carried("approved", TOKEN_LOST, SESSION)
        self.check_both(SESSION, self.again)


FLEET = "fleet"  # the workflow the fleet's searches share: their session


def fleet_search(worker: int, number: int) -> dict:
    return {"verb": "tool_call", "tool_name": "search", "workflow": FLEET, "account": f"acct-{worker}",
            "fields": {"q": f"worker {worker}, search {number}"}}


class Fleet:
    """WORKERS processes send ACTIONS searches each in one shared workflow session with the
    guide's `send`; the native test kills some of them in their calls, at a commit point. The
    others, refused while a dead call's cursor is staged, settle the session under the guide's
    session lock and go on. Each staged cursor is settled once, by whichever process comes
    first; the dead processes' actions in flight are then recovered, and each search is in the
    chain once."""

    WORKERS = 8
    ACTIONS = 5

    def __init__(self, folder: str):
        os.environ.pop("OZRA_KEY_PASSPHRASE", None)
        self.folder = pathlib.Path(folder)
        self.project = keyed_project(self.folder / "project", ALLOW)
        self.lasting = self.folder / "lasting"  # the host's lasting records, outside the project
        self.settled = self.folder / "settled.log"
        self.guide = guide_namespace()
        restore = self.guide["restore_cursor"]

        def logged(project, session_id):
            cursor = json.loads((project / "ozra-local-data" / "chains" /
                                 f"{_core.blake3_hash(session_id.encode())}.json").read_bytes())
            with open(self.settled, "a") as log:  # the staged receipt, which names the state settled
                log.write(json.dumps([session_id, cursor["pending_push"]["content"]["action_hash"]]) + "\n")
            restore(project, session_id)

        self.guide["restore_cursor"] = logged

    def worker(self, number: int) -> None:
        for search in range(self.ACTIONS):
            answer = self.guide["send"](self.project, self.lasting, fleet_search(number, search), OPERATOR, DECISION)
            assert answer["status"] == "allowed", answer

    def settle(self, died_in: dict, left_staged: int) -> None:
        """`died_in`: each killed worker and the search it died in; `left_staged`: how many of
        those kills left the cursor staged."""
        recovered = self.guide["recover_in_flight"](self.project, self.lasting, FLEET, OPERATOR, DECISION)
        assert sorted(action["fields"]["q"] for action, _, _ in recovered) == sorted(
            fleet_search(worker, number)["fields"]["q"] for worker, number in died_in.items())
        # Each found in the chain, or sent again by the recovery itself (nothing of its call had
        # reached the chain).
        assert all((found is None) != (sent_again is None) for _, found, sent_again in recovered)
        links = [json.loads(line) for line in guide.session_links(self.project, FLEET)]
        assert guide.chain_verifies(self.project, FLEET, OPERATOR, DECISION)
        assert not guide.cursor_is_staged(self.project, FLEET)
        searches = sorted(link["content"]["action"]["fields"]["q"] for link in links)
        assert searches == sorted(fleet_search(worker, number)["fields"]["q"] for worker in range(self.WORKERS)
                                  for number in range(died_in.get(worker, self.ACTIONS - 1) + 1))
        assert self.guide["kept_receipts"](self.project, FLEET) == links
        assert self.guide["records_in_flight"](self.project, FLEET) == []
        settled = self.settled.read_text().split("\n")[:-1] if self.settled.exists() else []
        assert len(settled) == left_staged and len(set(settled)) == len(settled), settled


ROADS = {
    "first_process": FirstProcess,
    "first_process_suspended": FirstProcessSuspended,
    "first_suspend_unwritten": FirstSuspendUnwritten,
    "first_process_staged": FirstProcessStaged,
    "token_lost_then_denied": token_lost_then("denied"),
    "token_lost_then_expired": token_lost_then("expired"),
    "token_lost_then_escalated": token_lost_then("escalated"),
    "token_lost_then_approved": token_lost_then("approved"),
    "token_lost_raced_denied": token_lost_then("denied", raced=True),
    "token_lost_raced_expired": token_lost_then("expired", raced=True),
    "token_lost_raced_escalated": token_lost_then("escalated", raced=True),
    "token_lost_raced_approved": token_lost_then("approved", raced=True),
    "closing_cut_short": ClosingCutShort,
    "carry_cut_short": CarryCutShort,
    "second_fire_lost": SecondFireLost,
    "token_lost_twice": TokenLostTwice,
    "fleet_call_cut_short": FleetCallCutShort,
    "process_before_the_chain": ProcessBeforeTheChain,
    "process_chained_unanswered": ProcessChainedUnanswered,
    "first_suspend_staged": FirstSuspendStaged,
    "suspend_token_lost": SuspendTokenLost,
    "park_killed_step_again": ParkKilledStepAgain,
    "resume_uncertain": ResumeUncertain,
    "restored_mid_fire": RestoredMidFire,
    "restored_mid_fire_claimed_again": RestoredMidFireClaimedAgain,
    "fire_lost": FireLost,
    "fire_lost_staged": FireLostStaged,
    "split_decision_cut_short": SplitDecisionCutShort,
    "instant_race": InstantRace,
    "resend_cut_short": ResendCutShort,
    "resend_killed_before_it_sends": ResendKilledBeforeItSends,
    "swap_cut_short": SwapCutShort,
    "swap_cut_short_at_the_cursor": SwapCutShortAtTheCursor,
    "swap_cut_short_taken_anew": SwapCutShortTakenAnew,
    "send_failed": SendFailed,
    "recover_failed": RecoverFailed,
    "handed_over_decision_cut_short": HandedOverDecisionCutShort,
    "shared_session": SharedSession,
    "shared_session_committed": SharedSessionCommitted,
    "decision_cut_short": DecisionCutShort,
    "sweep_cut_short": SweepCutShort,
}
