"""The approval queue through process: one ticket per action as given, whatever was redacted,
found again on every resend from any process; the reveals of a suspended answer; decisions
written and lines repaired with the guide's own functions, which read a line and take the
queue as the module does; many processes on one queue, also while it is repaired.

Expectations come from outside the module where they can: the blake3 package derives the
queue key and recomputes every approval key, rfc8785 canonicalizes, verify_reveal checks the
reveals against the signed markers.
"""
import fcntl
import json
import multiprocessing
import os
import pathlib
import random
import subprocess
import sys
import time
import types

import blake3
import pytest
import rfc8785
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import guide_code
from ozra import _core

SEED = bytes(range(32))
OTHER_SEED = bytes([5]) * 32
ASKED_AT = "2025-05-06T07:08:09Z"
RULE = "policy.default.deny_unknown"
KEY_TAG = b"ozra-approval-key/v1\x00"
KEY_CONTEXT = "ozra-approval-queue-key/v1"
ALICE, BOB = "DE89370400440532013000", "FR1420041010050500013M02606"
STRATEGIES = ["destructive", "commit_and_reveal"]


def _guide() -> types.SimpleNamespace:
    names = ("resolve_ticket", "set_aside_queue_line", "reads_as_ticket")
    namespace: dict = {}
    exec(compile(guide_code.functions(*names), "docs/guide.md", "exec"), namespace)
    return types.SimpleNamespace(**{name: namespace[name] for name in names})


guide = _guide()


def payment(payee, session="payouts", strategy="destructive"):
    return {"verb": "payment", "tool_name": "pay", "workflow": "wf", "account": "acct", "session_id": session,
            "clock_override": ASKED_AT, "redact_strategy": strategy,
            "fields": {"amount": "180.00", "currency": "EUR", "payee": payee}}


def mail(to, session="mails", strategy="destructive"):
    return {"verb": "tool_call", "tool_name": "send_mail", "workflow": "wf", "account": "acct",
            "session_id": session, "clock_override": ASKED_AT, "redact_strategy": strategy,
            "fields": {"to": to, "subject": "Your invoice"}}


def send(root, action):
    return json.loads(_core.process(json.dumps(action).encode(), str(root)))


class Project:
    def __init__(self, root: pathlib.Path, seed=SEED):
        self.root = root
        root.mkdir(parents=True, exist_ok=True)
        (root / "key.seed").write_bytes(seed)

    @property
    def queue(self):
        return self.root / "ozra-local-data" / "approvals.jsonl"

    def send(self, action):
        return send(self.root, action)

    def lines(self):
        return [json.loads(line) for line in self.queue.read_bytes().split(b"\n") if line]

    def written(self):
        """Every byte of every file the project holds."""
        return b"".join(path.read_bytes() for path in sorted(self.root.rglob("*")) if path.is_file())


def blocked(reason):
    return {"status": "blocked", "rule_id": "approver:" + RULE, "reason": reason}


# ---- one ticket per action as given ----

TABLE = {
    "payments-in-two-sessions": (payment(ALICE, "payout-alice"), payment(BOB, "payout-bob"), [ALICE, BOB]),
    "payments-in-one-session": (payment(ALICE), payment(BOB), [ALICE, BOB]),
    "mails": (mail("alice@example.com"), mail("bob@example.org"), ["alice@example.com", "bob@example.org"]),
}


@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("name", TABLE)
def test_actions_that_differ_in_a_redacted_value_get_a_ticket_each(tmp_path, name, strategy):
    p = Project(tmp_path)
    first_input, second_input, values = TABLE[name]
    first_input, second_input = dict(first_input, redact_strategy=strategy), dict(second_input, redact_strategy=strategy)
    first, second = p.send(first_input), p.send(second_input)
    assert first["status"] == second["status"] == "suspended"
    # Both are redacted in what is signed, and nothing of them is in a file.
    assert [m["field_path"] for m in first["receipt"]["content"]["redaction"]["markers"]] in (["payee"], ["to"])
    assert not [value for value in values if value.encode() in p.written()]
    assert first["ticket"]["action_hash"] != second["ticket"]["action_hash"]
    assert [line["action_hash"] for line in p.lines()] == [first["ticket"]["action_hash"],
                                                          second["ticket"]["action_hash"]]

    # A rejection answers its own action only; the other stays pending, on its own ticket.
    guide.resolve_ticket(tmp_path, first["ticket"], "rejected", "alice's payout: duplicate", approver="finance")
    assert p.send(first_input) == blocked("alice's payout: duplicate")
    again = p.send(second_input)
    assert again["status"] == "suspended" and again["ticket"] == second["ticket"]
    assert len(p.lines()) == 3


@pytest.mark.parametrize("strategy", STRATEGIES)
def test_a_resend_finds_its_ticket_from_any_process_of_the_project(tmp_path, strategy):
    p = Project(tmp_path)
    action = payment(ALICE, strategy=strategy)
    first = p.send(action)
    script = ("import sys\nfrom ozra import _core\n"
              "sys.stdout.write(_core.process(sys.argv[1].encode(), sys.argv[2]).decode())")
    run = subprocess.run([sys.executable, "-c", script, json.dumps(action), str(tmp_path)], capture_output=True,
                         text=True, check=True)
    assert json.loads(run.stdout)["ticket"] == p.send(action)["ticket"] == first["ticket"]
    assert len(p.lines()) == 1


def approval_key(seed, answer, fields):
    """The key of a redacted action, recomputed: the approval content (the suspended receipt's
    content with no identity) with the fields as given and no salted part, tagged and hashed
    under the key derived from the operator's seed."""
    content = {k: v for k, v in answer["receipt"]["content"].items() if k != "action_hash"}
    content["agent_identity"] = ""
    content["action"] = dict(content["action"], fields=fields)
    redaction = content["redaction"]
    content["redaction"] = {"mode": redaction["mode"],
                            "markers": [dict(marker, commitment="") for marker in redaction["markers"]]}
    queue_key = blake3.blake3(seed, derive_key_context=KEY_CONTEXT).digest()
    return blake3.blake3(KEY_TAG + rfc8785.dumps(content), key=queue_key).hexdigest()


def test_a_redacted_action_is_keyed_by_its_fields_as_given_under_the_operator_seed(tmp_path):
    ours, theirs = Project(tmp_path / "ours"), Project(tmp_path / "theirs", OTHER_SEED)
    as_given = {"amount": 180, "currency": "EUR", "payee": ALICE}
    tickets = set()
    for strategy in STRATEGIES:
        action = payment(ALICE, strategy=strategy)
        for project, seed in ((ours, SEED), (theirs, OTHER_SEED)):
            answer = project.send(action)
            assert answer["ticket"]["action_hash"] == approval_key(seed, answer, as_given)
            tickets.add(answer["ticket"]["action_hash"])
    # Each project its own ticket, each mode its own: four.
    assert len(tickets) == 4


def test_an_action_with_nothing_redacted_keeps_the_hash_of_its_approval_content(tmp_path):
    out = Project(tmp_path).send(payment("Hotel Ribeira, booking 42"))
    content = {k: v for k, v in out["receipt"]["content"].items() if k != "action_hash"}
    assert "redaction" not in content
    content["agent_identity"] = ""
    assert out["ticket"]["action_hash"] == blake3.blake3(rfc8785.dumps(content)).hexdigest()


def test_a_suspended_answer_carries_the_reveals_of_its_commitments_and_no_file_does(tmp_path):
    p = Project(tmp_path)
    action = json.dumps(mail("alice@example.com", strategy="commit_and_reveal")).encode()
    answers = []
    for _ in range(2):
        raw = _core.process(action, str(tmp_path))
        order = []
        json.loads(raw, object_pairs_hook=lambda pairs: order.append([k for k, _ in pairs]) or dict(pairs))
        assert order[-1] == ["status", "ticket", "receipt", "commitment", "sidecar"]
        answers.append(json.loads(raw))
    for out in answers:
        markers = out["receipt"]["content"]["redaction"]["markers"]
        (reveal,) = out["sidecar"]["reveals"]
        assert [m["field_path"] for m in markers] == [reveal["field_path"]] == ["to"]
        assert json.loads(reveal["value_json"]) == "alice@example.com"
        assert _core.verify_reveal(json.dumps(reveal).encode(), json.dumps(markers[0]).encode()) is True
    # Fresh salts on the resend, the same ticket; neither the value nor a salt in any file.
    salts = [out["sidecar"]["reveals"][0]["salt_hex"] for out in answers]
    assert salts[0] != salts[1] and answers[0]["ticket"] == answers[1]["ticket"]
    assert not [secret for secret in ["alice@example.com", *salts] if secret.encode() in p.written()]


# ---- decisions written with the guide's resolve_ticket ----

def test_resolve_ticket_cuts_a_torn_remnant_and_its_decision_blocks_the_action(tmp_path):
    p = Project(tmp_path)
    alice = p.send(payment(ALICE))["ticket"]
    bob = p.send(payment(BOB))["ticket"]
    # A crashed append left half a line.
    with open(p.queue, "ab") as queue:
        queue.write(b'{"action_hash":"' + bob["action_hash"].encode() + b'","workflow":"wf","acc')
    guide.resolve_ticket(tmp_path, alice, "rejected", "duplicate", approver="finance", decided_at=ASKED_AT)
    record = {"decision": "rejected", "approver_identity": "finance", "reason": "duplicate", "decided_at": ASKED_AT}
    resolved = dict(alice, status={"state": "resolved", "decision": record})
    assert p.queue.read_bytes().split(b"\n")[-2:] == [json.dumps(resolved, separators=(",", ":")).encode(), b""]
    assert p.send(payment(ALICE)) == blocked("duplicate")
    assert p.send(payment(BOB))["ticket"] == bob
    assert len(p.lines()) == 3


def test_resolve_ticket_keeps_a_whole_last_line_that_lost_its_line_feed(tmp_path):
    p = Project(tmp_path)
    alice = p.send(payment(ALICE))["ticket"]
    bob = p.send(payment(BOB))["ticket"]
    p.queue.write_bytes(p.queue.read_bytes()[:-1])
    guide.resolve_ticket(tmp_path, bob, "rejected", "not this one")
    assert [line["action_hash"] for line in p.lines()] == [alice["action_hash"], bob["action_hash"],
                                                          bob["action_hash"]]
    assert p.send(payment(BOB)) == blocked("not this one")
    assert p.send(payment(ALICE))["ticket"] == alice


def test_resolve_ticket_writes_valid_text_only(tmp_path):
    p = Project(tmp_path)
    ticket = p.send(payment(ALICE))["ticket"]
    before = p.queue.read_bytes()
    with pytest.raises(UnicodeEncodeError):
        guide.resolve_ticket(tmp_path, ticket, "rejected", "caf\udce9")
    assert p.queue.read_bytes() == before
    # Text beyond ASCII is written as it is, and read back.
    guide.resolve_ticket(tmp_path, ticket, "rejected", "café \u2028 déjà")
    assert "café \u2028 déjà".encode() in p.queue.read_bytes()
    assert p.send(payment(ALICE)) == blocked("café \u2028 déjà")


@pytest.mark.parametrize("decisions, answer", [
    (["rejected", "approved"], "raises"),
    (["approved", "rejected"], "blocked"),
    (["rejected", "escalated"], "suspended"),
])
def test_the_last_line_for_an_action_hash_decides(tmp_path, decisions, answer):
    p = Project(tmp_path)
    ticket = p.send(payment(ALICE))["ticket"]
    for decision in decisions:
        guide.resolve_ticket(tmp_path, ticket, decision, decision + " by finance")
    if answer == "raises":
        with pytest.raises(_core.OzraError, match="L1 approval requires a distinct approver signing key"):
            p.send(payment(ALICE))
    else:
        assert p.send(payment(ALICE))["status"] == answer


# A resolved line as a host might write it by hand, and what the module makes of it.
def by_hand(ticket, **record):
    decision = {"decision": "rejected", "approver_identity": "finance", "reason": "over budget",
                "decided_at": ASKED_AT, **record}
    return json.dumps(dict(ticket, status={"state": "resolved", "decision": decision})) + "\n"


@pytest.mark.parametrize("line", [
    lambda ticket: by_hand(ticket, sla_minutes="30"),
    lambda ticket: by_hand(ticket, reason="caf\udce9"),
    lambda ticket: by_hand(ticket)[:-2] + "\n",
], ids=["number-as-text", "lone-surrogate", "cut-short"])
def test_an_unreadable_line_stops_approvals_until_it_is_set_aside(tmp_path, line):
    p = Project(tmp_path)
    ticket = p.send(payment(ALICE))["ticket"]
    bad = line(ticket)
    with open(p.queue, "a") as queue:
        queue.write(bad)
    with pytest.raises(_core.OzraError) as stopped:
        p.send(payment(BOB))
    assert str(stopped.value) == (f"pipeline process: approval queue failed: approval queue {p.queue}: "
                                  "line 2 is not a readable ApprovalTicket")
    assert guide.set_aside_queue_line(tmp_path, 2) == bad.rstrip("\n").encode()
    guide.resolve_ticket(tmp_path, ticket, "rejected", "over budget")
    assert p.send(payment(ALICE)) == blocked("over budget")
    assert p.send(payment(BOB))["status"] == "suspended"


# ---- a last line without its line feed: kept when it reads as a ticket, else cut ----

PENDING = {"action_hash": "0" * 64, "workflow": "wf", "account": "acct", "rule_id": RULE,
           "enqueued_at": ASKED_AT, "status": {"state": "pending"}}


def compact(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def resolved_line(**decision) -> bytes:
    record = {"decision": "rejected", "approver_identity": "finance", "reason": "no", "decided_at": ASKED_AT}
    return compact(dict(PENDING, status={"state": "resolved", "decision": {**record, **decision}}))


def with_member(line: bytes, member: bytes, where: bytes = b"{") -> bytes:
    """`line` with `member` (key, colon and value) first in the object that starts at `where`."""
    at = line.index(where) + len(where)
    return line[:at] + member + b"," + line[at:]


def nested(depth: int) -> bytes:
    return b"[" * depth + b"]" * depth


# What the module makes of each line; the guide's functions must agree on every one.
LAST_LINES = {
    "pending": (compact(PENDING), True),
    "resolved-with-sla": (resolved_line(sla_minutes=30), True),
    "sla-null": (resolved_line(sla_minutes=None), True),
    "sla-largest": (resolved_line(sla_minutes=2**32 - 1), True),
    "sla-as-text": (resolved_line(sla_minutes="30"), False),
    "sla-too-large": (resolved_line(sla_minutes=2**32), False),
    "sla-negative": (resolved_line(sla_minutes=-1), False),
    "sla-with-fraction": (resolved_line(sla_minutes=30.0), False),
    "sla-minus-zero": (resolved_line().replace(b'"decided_at"', b'"sla_minutes":-0,"decided_at"'), False),
    "sla-exponent": (resolved_line().replace(b'"decided_at"', b'"sla_minutes":3e1,"decided_at"'), False),
    "reason-a-number": (resolved_line(reason=5), False),
    "decision-unknown": (resolved_line(decision="maybe"), False),
    "decision-one-key-object": (resolved_line(decision={"rejected": None}), True),
    "decision-one-key-empty-object": (resolved_line(decision={"rejected": {}}), True),
    "decision-one-key-array": (resolved_line(decision={"rejected": []}), False),
    "record-as-array": (compact(dict(PENDING, status={"state": "resolved", "decision": [
        "rejected", "finance", "no", ASKED_AT]})), True),
    "record-array-too-long": (compact(dict(PENDING, status={"state": "resolved", "decision": [
        "rejected", "finance", "no", ASKED_AT, 30, 1]})), False),
    "ticket-as-array": (compact(list(PENDING.values())), True),
    "ticket-array-too-long": (compact([*PENDING.values(), 1]), False),
    "member-missing": (compact({k: v for k, v in PENDING.items() if k != "rule_id"}), False),
    "member-repeated": (with_member(compact(PENDING), b'"rule_id":"r"'), False),
    "unknown-member-repeated": (with_member(with_member(compact(PENDING), b'"x":1'), b'"x":2'), True),
    "unknown-members-everywhere": (with_member(with_member(resolved_line(), b'"note":[1,{"a":null}]'),
                                               b'"n":{}', b'"decision":{'), True),
    "state-repeated": (with_member(compact(PENDING), b'"state":"pending"', b'"status":{'), False),
    "state-not-text": (compact(dict(PENDING, status={"state": 1})), False),
    "pending-with-anything": (compact(dict(PENDING, status={"state": "pending", "decision": 5})), True),
    "key-escaped": (compact(PENDING).replace(b'"rule_id"', b'"rule\\u005fid"'), True),
    "lone-surrogate-kept": (resolved_line().replace(b'"no"', b'"\\udce9"'), False),
    "lone-surrogate-in-status": (with_member(compact(PENDING), b'"x":"\\ud800"', b'"status":{'), False),
    "lone-surrogate-skipped": (with_member(compact(PENDING), b'"x":"\\ud800"'), True),
    "lone-surrogate-in-a-key": (with_member(compact(PENDING), b'"\\ud800":1'), False),
    "invalid-utf8-kept": (resolved_line().replace(b'"no"', b'"n\xff"'), False),
    "invalid-utf8-skipped": (with_member(compact(PENDING), b'"x":"\xff"'), True),
    "number-out-of-range-in-status": (with_member(compact(PENDING), b'"x":1e400', b'"status":{'), False),
    "number-out-of-range-skipped": (with_member(compact(PENDING), b'"x":1e400'), True),
    "nan": (with_member(compact(PENDING), b'"x":NaN'), False),
    "nesting-in-status-126": (with_member(compact(PENDING), b'"x":' + nested(125), b'"status":{'), True),
    "nesting-in-status-127": (with_member(compact(PENDING), b'"x":' + nested(126), b'"status":{'), False),
    "nesting-skipped-deep": (with_member(compact(PENDING), b'"x":' + nested(3000)), True),
    "spread-with-spaces": (json.dumps(PENDING, indent=None, separators=(" , ", " : ")).encode(), True),
    "form-feed-around": (b"\f " + compact(PENDING) + b"\f\r", True),
    "vertical-tab-before": (b"\v" + compact(PENDING), False),
    "form-feed-inside": (compact(PENDING).replace(b",", b",\f", 1), False),
    "trailing-characters": (compact(PENDING) + b"x", False),
    "empty-object": (b"{}", False),
    "half-a-line": (compact(PENDING)[:40], False),
}


@pytest.mark.parametrize("name", LAST_LINES)
def test_the_guide_keeps_or_cuts_an_unterminated_last_line_as_the_module_does(tmp_path, name):
    line, reads = LAST_LINES[name]
    kept = {}
    for who in ("module", "guide"):
        p = Project(tmp_path / who)
        bob = p.send(payment(BOB))["ticket"]
        head = p.queue.read_bytes()
        with open(p.queue, "ab") as queue:
            queue.write(line)
        if who == "module":
            assert p.send(payment(ALICE))["status"] == "suspended"
        else:
            guide.resolve_ticket(p.root, bob, "rejected", "no")
        rest = p.queue.read_bytes()[len(head):]
        kept[who] = rest.startswith(line + b"\n")
        assert rest.count(b"\n") == 1 + kept[who]  # the line kept and the new one, or the new one alone
    assert kept == {"module": reads, "guide": reads}


# Lines that differ from those above by a few bytes here and there.
PIECES = [b'"', b"{", b"}", b"[", b"]", b",", b":", b"\\", b"\\u", b"\\ud800", b"\\udc00", b"\\u00e9", b"0", b"-",
          b".5", b"e9", b"1e400", b"null", b"true", b" ", b"\t", b"\r", b"\f", b"\v", b"\x80", b"\xed\xa0\x80",
          b"\xc3\xa9", b'"state"', b'"decision"', b'"sla_minutes":', b'"x":', b"30", b'"30"', b"4294967296", b"{}",
          b"[]", b'"pending"', b'"resolved"', b'"approved"']
SEEDS = [compact(PENDING), resolved_line(sla_minutes=30), compact(list(PENDING.values())),
         with_member(resolved_line(decision={"approved": None}), b'"note":[1,"\\u00e9"]', b'"status":{')]


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(seed=st.sampled_from(SEEDS), edits=st.lists(
    st.tuples(st.floats(0, 1), st.integers(0, 3), st.sampled_from(PIECES)), min_size=1, max_size=3))
def test_the_guide_reads_a_line_as_the_module_does(tmp_path, seed, edits):
    line = seed
    for where, removed, piece in edits:
        at = int(where * len(line))
        line = line[:at] + piece + line[at + removed:]
    p = Project(tmp_path)
    p.queue.parent.mkdir(exist_ok=True)
    p.queue.write_bytes(line + b"\n")
    try:
        p.send(payment(ALICE))
        module_reads = True
    except _core.OzraError as stopped:
        assert str(stopped).endswith(": line 1 is not a readable ApprovalTicket"), str(stopped)
        module_reads = False
    if not line.strip(b" \t\n\f\r"):
        assert module_reads  # a blank line is nothing
    else:
        assert guide.reads_as_ticket(line) == module_reads, line


# ---- the queue taken as the module takes it, also while it is repaired ----

def linked(p, kind):
    """The project's queue made a symbolic link to, or a second name of, a file outside it."""
    outside = p.root / "outside.jsonl"
    os.replace(p.queue, outside)
    if kind == "symbolic-link":
        p.queue.symlink_to(outside)
    else:
        os.link(outside, p.queue)
    return outside


@pytest.mark.parametrize("kind, refusal", [("symbolic-link", "is a symbolic link, not a regular file"),
                                           ("hard-link", "has 2 hard links, not one")])
def test_the_guide_refuses_a_linked_queue_as_the_module_does_and_writes_nothing(tmp_path, kind, refusal):
    p = Project(tmp_path)
    ticket = p.send(payment(ALICE))["ticket"]
    with open(p.queue, "ab") as queue:
        queue.write(b"not a ticket\n" + compact(PENDING)[:40])
    outside = linked(p, kind)
    before = outside.read_bytes()
    with pytest.raises(_core.OzraError) as module_refused:
        p.send(payment(BOB))
    assert str(module_refused.value).endswith(f"{p.queue} {refusal}")
    assert outside.read_bytes() == before
    names = sorted(path.name for path in p.queue.parent.iterdir())
    for repair in (lambda: guide.resolve_ticket(tmp_path, ticket, "rejected", "no"),
                   lambda: guide.set_aside_queue_line(tmp_path, 2)):
        with pytest.raises(OSError) as refused:
            repair()
        assert str(refused.value) == f"{p.queue} {refusal}"
        assert outside.read_bytes() == before
        assert p.queue.is_symlink() == (kind == "symbolic-link") and os.path.samefile(p.queue, outside)
        assert sorted(path.name for path in p.queue.parent.iterdir()) == names


def before_the_lock(monkeypatch, meanwhile):
    """The next flock the guide's functions take waits until `meanwhile` has run: as if that
    ran in another process between their open and their lock."""
    real_flock = fcntl.flock

    def flock(file, operation):
        monkeypatch.setattr(fcntl, "flock", real_flock)
        meanwhile()
        real_flock(file, operation)

    monkeypatch.setattr(fcntl, "flock", flock)


BAD = [b'{"action_hash":"bad-1"}', b'{"action_hash":"bad-2"}']


def test_two_repairs_one_waiting_for_the_other_neither_brings_back_what_the_other_set_aside(tmp_path, monkeypatch):
    p = Project(tmp_path)
    alice = p.send(payment(ALICE))["ticket"]
    with open(p.queue, "ab") as queue:
        queue.write(BAD[0] + b"\n" + compact(PENDING) + b"\n" + BAD[1] + b"\n")
    taken = []
    before_the_lock(monkeypatch, lambda: taken.append(guide.set_aside_queue_line(tmp_path, 4)))
    taken.append(guide.set_aside_queue_line(tmp_path, 2))
    assert taken == [BAD[1], BAD[0]]
    assert [line["action_hash"] for line in p.lines()] == [alice["action_hash"], PENDING["action_hash"]]
    assert p.send(payment(BOB))["status"] == "suspended"


def test_a_repair_that_waited_never_takes_the_ticket_queued_after_the_first(tmp_path, monkeypatch):
    p = Project(tmp_path)
    alice = p.send(payment(ALICE))["ticket"]
    with open(p.queue, "ab") as queue:
        queue.write(BAD[0] + b"\n")
    answers, left = [], []

    def first_repair_then_a_ticket():
        assert guide.set_aside_queue_line(tmp_path, 2) == BAD[0]
        answers.append(p.send(payment(BOB)))
        left.append(p.queue.read_bytes())

    before_the_lock(monkeypatch, first_repair_then_a_ticket)
    # The second repair, also after line 2, finds the new ticket there: it is refused, and
    # writes nothing.
    with pytest.raises(ValueError, match="line 2 of .* reads as a ticket"):
        guide.set_aside_queue_line(tmp_path, 2)
    assert p.queue.read_bytes() == left[0]
    assert [line["action_hash"] for line in p.lines()] == [alice["action_hash"], answers[0]["ticket"]["action_hash"]]


def test_a_decision_written_while_a_repair_replaces_the_queue_is_in_the_new_one(tmp_path, monkeypatch):
    p = Project(tmp_path)
    alice = p.send(payment(ALICE))["ticket"]
    with open(p.queue, "ab") as queue:
        queue.write(BAD[0] + b"\n")
    before_the_lock(monkeypatch, lambda: guide.set_aside_queue_line(tmp_path, 2))
    guide.resolve_ticket(tmp_path, alice, "rejected", "duplicate")
    assert [line["status"]["state"] for line in p.lines()] == ["pending", "resolved"]
    assert p.send(payment(ALICE)) == blocked("duplicate")


@pytest.mark.parametrize("number", [0, -1, 3, 4])
def test_set_aside_refuses_a_line_the_queue_has_not(tmp_path, number):
    p = Project(tmp_path)
    p.send(payment(ALICE))
    with open(p.queue, "ab") as queue:
        queue.write(BAD[0] + b"\n" + b"torn")
    before = p.queue.read_bytes()
    with pytest.raises(ValueError, match=f"has no line {number}"):
        guide.set_aside_queue_line(tmp_path, number)
    assert p.queue.read_bytes() == before


# ---- many processes on one queue ----

def send_all(root, start, actions):
    start.wait()
    for action in actions:
        # Standalone: no session lock (nor, before a session's first link, the chains folder's)
        # keeps the workers apart.
        out = send(root, dict(action, standalone=True))
        assert out["status"] == "suspended", out


def test_many_processes_reading_while_others_append_keep_one_line_per_ticket(tmp_path):
    p = Project(tmp_path)
    queued = [payment(f"Hotel Ribeira, booking {n}") for n in range(6)]
    new = [payment(f"Hotel Douro, booking {n}") for n in range(12)]
    for action in queued:
        p.send(dict(action, standalone=True))
    # Other actions' tickets: a look takes a while, as on a queue in use.
    other = json.dumps(dict(p.lines()[0], action_hash="0" * 64), separators=(",", ":")) + "\n"
    with open(p.queue, "a") as queue:
        queue.write(other * 5000)
    context = multiprocessing.get_context("fork")
    start = context.Barrier(8)
    workers = []
    for k in range(8):
        # Every worker asks for each new action at about the same moment as the others, and
        # resends actions already queued in between, in an order of its own.
        resent = random.Random(k).sample(queued, len(queued))
        actions = [action for pair in zip(new, resent + resent) for action in pair]
        workers.append(context.Process(target=send_all, args=(tmp_path, start, actions)))
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert [worker.exitcode for worker in workers] == [0] * 8
    hashes = [line["action_hash"] for line in p.lines()]
    hashes = [h for h in hashes if h != "0" * 64]
    assert len(hashes) == len(set(hashes)) == len(queued) + len(new)


def queue_all(root, start, actions, answered):
    start.wait()
    for action in actions:
        out = send(root, dict(action, standalone=True))
        assert out["status"] == "suspended", out
        answered.put(out["ticket"]["action_hash"])


def test_every_ticket_answered_as_queued_is_in_the_queue_while_repairs_run_one_after_another(tmp_path):
    p = Project(tmp_path)
    p.send(payment("Hotel Ribeira, booking 0", session="setup"))
    # Blank lines for the repairs to take, before a queue in use.
    other = json.dumps(dict(p.lines()[0], action_hash="0" * 64), separators=(",", ":")) + "\n"
    p.queue.write_text("\n" * 2000 + other * 2000 + p.queue.read_text())
    context = multiprocessing.get_context("fork")
    start, answered = context.Barrier(7), context.Queue()
    workers = [context.Process(target=queue_all, args=(
        tmp_path, start, [payment(f"Hotel Douro, booking {k}-{n}") for n in range(8)], answered)) for k in range(6)]
    for worker in workers:
        worker.start()
    start.wait()
    repairs = 0
    while any(worker.is_alive() for worker in workers):
        if repairs == 2000:  # no blank line left to take
            time.sleep(0.01)
            continue
        assert guide.set_aside_queue_line(tmp_path, 1) == b""
        repairs += 1
    for worker in workers:
        worker.join()
    assert [worker.exitcode for worker in workers] == [0] * 6
    queued = [answered.get(timeout=10) for _ in range(48)]
    hashes = [line["action_hash"] for line in p.lines()]
    assert repairs > 1
    assert sorted(h for h in hashes if h in queued) == sorted(queued)
    assert len(set(queued)) == 48
