"""The roads back after a crash, followed with the guide's own code.

A kill leaves a session in one of a few states: a cursor staged with a receipt whose line
never reached the chain (or did), a chain one link ahead of the host's records (in a session
that other processes go on writing, too), a resume claimed but never completed, a fire
handed out to a call that died, a resume token written but never kept, a decision or a
sweep cut short. The guide
(docs/guide.md) gives the road back from each; here every road is followed with the
guide's own functions, taken from it by guide_code.functions.

Each road has three steps. `prepare` sets a project up as a host had it. `crash` makes the
call that a crash point of the module kills: the native test pipeline_crash_roads_test.cpp
runs it in a forked child of its embedded interpreter, where it can arm those points, so
that the state is the one a kill -9 leaves, never one written by hand. `settle` then
follows the guide from that state and goes on with the module's calls, and checks that
every chain verifies with the keys pinned, that no action is recorded twice and that no
answer the host was given is contradicted.
"""
import json
import os
import pathlib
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


def _guide() -> types.SimpleNamespace:
    names = ("session_links", "chain_verifies", "links_past_records", "cursor_is_staged", "restore_cursor",
             "answer_in_chain", "claim_marker", "release_claim", "approve_again", "close_lost_token",
             "decision_in_chain")
    namespace: dict = {}
    exec(compile(guide_code.functions(*names), "docs/guide.md", "exec"), namespace)
    return types.SimpleNamespace(**{name: namespace[name] for name in names})


guide = _guide()
OPERATOR = _core.key_from_seed(IDENTITY_SEED).public_key_b64()
DECISION = _core.key_from_seed(DECISION_SEED).public_key_b64()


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


class Road:
    """One project, the answers its host was given, and the checks every road ends with."""

    def __init__(self, folder: str):
        os.environ.pop("OZRA_KEY_PASSPHRASE", None)
        os.environ.pop("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", None)
        self.folder = pathlib.Path(folder)
        self.project = keyed_project(self.folder / "project", ALLOW)
        self.root = str(self.project)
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

    def process(self, action: dict) -> dict:
        answer = json.loads(_core.process(json.dumps(action).encode(), self.root))
        assert answer["status"] == "allowed", answer
        self.answers.append(answer["receipt"])
        return answer["receipt"]

    def suspend(self, session: str) -> dict:
        return json.loads(_core.process_suspend(PARKED, self.root, session, "1h", DEADLINE, "deny", "none", b""))

    def resume(self, session: str, token: str) -> dict:
        return json.loads(_core.process_resume(PARKED, self.root, session, token, b""))

    def approve(self, session: str) -> None:
        _core.process_append_decision(self.root, session, "approved", reason="ops approved",
                                      decided_at="2026-01-01T00:00:00Z")

    def settle_cursor(self, session: str) -> None:
        """The guide's settling of a staged cursor, once the chain is known to verify."""
        if guide.cursor_is_staged(self.project, session):
            assert guide.chain_verifies(self.project, session, OPERATOR, DECISION)
            guide.restore_cursor(self.project, session)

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
        # A fire that died with its call is tied to the session the action went on in.
        for session in self.lost_fires:
            assert [reason for reason in reasons if f"in session {session}," in reason], session
        # Every answer the host was given stands in its chain as it was given.
        for receipt in self.answers:
            assert receipt in self.links(receipt["content"]["session_id"]), receipt["content"]["seq"]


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
        expect_refused(lambda: self.process(fast_action("pwd", "2026-01-01T10:01:00Z")), PENDING + str(cursor))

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
        self.settle_cursor(SESSION)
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
        expect_refused(lambda: self.suspend(SESSION), "cursor stage: " + PENDING)
        guide.restore_cursor(self.project, SESSION)
        assert _core.process_read_chain_head(self.root, SESSION) is None
        parked = self.suspend(SESSION)
        self.approve(SESSION)
        assert self.resume(SESSION, parked["resume_token"]) == {"decision": "fire", "committed": True}
        assert self.resume(SESSION, parked["resume_token"]) == {"decision": "replay", "committed": False}
        assert self.audit() == []
        self.check(SESSION)


class SuspendTokenLost(Road):
    """`process_suspend` dies after its link reached the chain, before the host kept the token
    (the cursor still staged, or settled). The session is closed with a denial that says why,
    and the action is parked again in a new session."""

    def prepare(self):
        pass

    def crash(self):
        self.suspend(SESSION)

    def settle(self):
        if guide.cursor_is_staged(self.project, SESSION):
            guide.restore_cursor(self.project, SESSION)
        assert _core.process_read_chain_head(self.root, SESSION) == "suspended"
        expect_refused(lambda: self.suspend(SESSION), SECOND_SUSPENSION)
        again = SESSION + "-again"
        guide.close_lost_token(self.root, SESSION, again)
        parked = self.suspend(again)
        self.approve(again)
        assert self.resume(again, parked["resume_token"]) == {"decision": "fire", "committed": True}

        closed = self.links(SESSION)
        assert [link["content"]["kind"] for link in closed] == ["suspended", "denied"]
        assert closed[1]["content"]["approver_decision"]["reason"] == (
            f"resume token lost before it was stored; parked again in session {again}")
        assert _core.process_sweep(self.root, SESSION, DEADLINE) == {"outcome": "already_terminal",
                                                                     "existing": "denied"}
        self.check(SESSION, again)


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
    next resume fires it once."""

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
        assert self.resume(SESSION, token) == {"decision": "fire", "committed": True}
        assert self.resume(SESSION, token) == {"decision": "replay", "committed": False}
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
            expect_refused(lambda: self.process(b_next), PENDING)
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
            expect_refused(lambda: self.approve(SESSION), "cursor stage: " + PENDING)
        self.settle_cursor(SESSION)
        recorded = ("approved", "ops approved", "2026-01-01T00:00:00Z")
        assert guide.decision_in_chain(self.project, SESSION, *recorded) == landed
        if not guide.decision_in_chain(self.project, SESSION, *recorded):
            self.approve(SESSION)
        assert guide.decision_in_chain(self.project, SESSION, *recorded)
        token = self.parked["resume_token"]
        assert self.resume(SESSION, token) == {"decision": "fire", "committed": True}
        assert self.resume(SESSION, token) == {"decision": "replay", "committed": False}
        assert [link["content"]["kind"] for link in self.links(SESSION)] == ["suspended", "approved", "completed"]
        self.check(SESSION)


class SweepCutShort(Parked):
    """A due sweep is killed while it appends its `expired` link. The cursor is settled and the
    sweep simply run again: it appends the link, or finds the one that landed."""

    def crash(self):
        _core.process_sweep(self.root, SESSION, DEADLINE)

    def settle(self):
        landed = len(self.links(SESSION)) == 2
        self.settle_cursor(SESSION)
        again = _core.process_sweep(self.root, SESSION, DEADLINE)
        assert again == ({"outcome": "already_terminal", "existing": "expired"} if landed
                         else {"outcome": "appended", "kind": "expired"})
        assert self.resume(SESSION, self.parked["resume_token"]) == {"decision": "terminal", "committed": False,
                                                                    "kind": "expired"}
        assert [link["content"]["kind"] for link in self.links(SESSION)] == ["suspended", "expired"]
        self.check(SESSION)


class FireLost(ApprovedResume):
    """A resume is killed after its `completed` link was written, before the host had the fire:
    every resume then answers "replay", and the host's records show the action not performed.
    It is parked again in a new session and approved there with a reason naming the first."""

    def settle(self):
        self.settle_cursor(SESSION)
        assert self.resume(SESSION, self.parked["resume_token"]) == {"decision": "replay", "committed": False}
        self.lost_fires.add(SESSION)
        again = SESSION + "-again"
        parked = self.suspend(again)
        guide.approve_again(self.root, SESSION, again, "ops: approved, ticket OPS-7")
        assert self.resume(again, parked["resume_token"]) == {"decision": "fire", "committed": True}
        assert self.resume(again, parked["resume_token"]) == {"decision": "replay", "committed": False}
        assert [link["content"]["kind"] for link in self.links(SESSION)] == ["suspended", "approved", "completed"]
        assert [link["content"]["kind"] for link in self.links(again)] == ["suspended", "approved", "completed"]
        assert self.links(again)[1]["content"]["approver_decision"]["reason"].startswith(
            f"ops: approved, ticket OPS-7, in session {SESSION}, whose fire died with its call")
        self.check(SESSION, again)


ROADS = {
    "first_process": FirstProcess,
    "first_process_suspended": FirstProcessSuspended,
    "first_suspend_unwritten": FirstSuspendUnwritten,
    "first_process_staged": FirstProcessStaged,
    "process_before_the_chain": ProcessBeforeTheChain,
    "process_chained_unanswered": ProcessChainedUnanswered,
    "first_suspend_staged": FirstSuspendStaged,
    "suspend_token_lost": SuspendTokenLost,
    "resume_uncertain": ResumeUncertain,
    "fire_lost": FireLost,
    "shared_session": SharedSession,
    "shared_session_committed": SharedSessionCommitted,
    "decision_cut_short": DecisionCutShort,
    "sweep_cut_short": SweepCutShort,
}
