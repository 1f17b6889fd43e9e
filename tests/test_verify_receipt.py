"""verify_action_receipt: one receipt verified offline, its verdict as a dict.

Every receipt here is built by receipt_builder (rfc8785, blake3, PyNaCl), never by the
module. Time anchors are judged by verdict only: a present anchor that this build cannot
verify must give TimeAnchorUnverifiable, whatever its text.
"""

import copy
import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import receipt_builder as rb
from ozra import _core
from receipt_builder import (
    ACTION_TAG,
    APPROVAL_TAG,
    APPROVER,
    APPROVER_2,
    APPROVER_3,
    DECIDER,
    DECISION_TAG,
    FULL,
    MINIMAL,
    OPERATOR,
    SUSPEND_TAG,
    compact,
    pub,
)

NO_TIME = {"time_status": "NoTrustedTime"}
PREFIX = "input is not a well-formed action receipt: "


def verify(receipt):
    return _core.verify_action_receipt(receipt if isinstance(receipt, bytes) else compact(receipt))


def valid(level):
    return {"kind": "Valid", "trust_level": level, **NO_TIME}


def verdict(kind, detail=None):
    out = {"kind": kind}
    if detail is not None:
        out["detail"] = detail
    return {**out, **NO_TIME}


def edited(receipt, change):
    receipt = copy.deepcopy(receipt)
    change(receipt)
    return receipt


# --- Valid receipts --------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("receipt", "level"),
    [
        (rb.action_receipt(MINIMAL), "L0"),
        (rb.action_receipt(rb.content(FULL, trust_level="L0")), "L0"),
        (rb.action_receipt(rb.content(MINIMAL, trust_level="L1"), [APPROVER]), "L1"),
        (rb.action_receipt(FULL, [APPROVER]), "L1"),
        (rb.quorum_receipt(rb.quorum_content(2, [APPROVER, APPROVER_2, APPROVER_3],
                                             [rb.record(APPROVER), rb.record(APPROVER_3)]),
                           [(APPROVER, rb.record(APPROVER)), (APPROVER_3, rb.record(APPROVER_3))]), "L1"),
    ],
    ids=["operator-only", "full-L0", "single-approver", "full-L1", "quorum-2-of-3"],
)
def test_independently_built_receipts_are_valid(receipt, level):
    assert verify(receipt) == valid(level)
    assert list(verify(receipt)) == ["kind", "trust_level", "time_status"]


def test_layout_of_the_receipt_does_not_matter():
    receipt = rb.action_receipt(FULL, [APPROVER])
    shuffled = dict(reversed(list(receipt.items())))
    text = json.dumps(shuffled, indent=2, ensure_ascii=True).encode() + b"\n\t "
    assert verify(text) == valid("L1")


def test_approver_decision_is_not_read_for_the_trust_level():
    # Left as designed: only the signatures decide; a rejected record under a valid
    # approver co-signature still derives L1.
    receipt = rb.action_receipt(rb.content(FULL, approver_decision=rb.record(APPROVER, "rejected")), [APPROVER])
    assert verify(receipt) == valid("L1")


# --- every signed member: a change is caught -------------------------------------------------


# A change per member that the content reader still accepts.
CHANGES = {
    "action_version": None,  # judged before the hash: Unsupported
    "captured_at": "2025-01-02T03:04:06Z",
    "agent_identity": pub(APPROVER),
    "action": {**FULL["action"], "fields": {**FULL["action"]["fields"], "amount": 20.0}},
    "policy": {**FULL["policy"], "rule_id": "r2"},
    "approver_decision": rb.record(APPROVER, reason="fine"),
    "redaction": {**FULL["redaction"], "merkle_root": "12" * 32},
    "guardrail": {**FULL["guardrail"], "findings": []},
    "trust_level": "L0",
    "session_id": "sess-2",
    "seq": 4,
    "prev_receipt_hash": "23" * 32,
    "kind": None,  # dropped below: the absent kind is still an action
    "suspension": {**FULL["suspension"], "tool_binding_hash": "56" * 32},
    "key_rotation": {**FULL["key_rotation"], "role": "decision"},
    "nonce": "n-2",
    "attestation": {**FULL["attestation"], "collateral": ["c2"]},
    "metrics": {**FULL["metrics"], "retries": 1},
}


@pytest.mark.parametrize("member", [m for m in FULL if m not in ("action_version", "action_hash")])
def test_a_changed_member_gives_hash_mismatch_then_invalid_signature(member):
    receipt = rb.action_receipt(FULL, [APPROVER])

    def change(r):
        if member == "kind":
            del r["content"]["kind"]
        else:
            r["content"][member] = CHANGES[member]

    tampered = edited(receipt, change)
    assert verify(tampered) == verdict("HashMismatch")
    # With the hash recomputed too, the operator's signature no longer covers the bytes.
    rehashed = edited(tampered, lambda r: r.update(content=rb.sealed(r["content"])))
    assert verify(rehashed) == verdict("InvalidSignature", "signature verification failed")


def test_action_hash_is_compared_as_text():
    receipt = rb.action_receipt(MINIMAL)
    upper = edited(receipt, lambda r: r["content"].update(action_hash=r["content"]["action_hash"].upper()))
    assert verify(upper) == verdict("HashMismatch")


@pytest.mark.parametrize(
    ("change", "expected"),
    [
        (lambda r: r.update(alg=rb.ALG + " "), verdict("WrongAlgorithm", rb.ALG + " ")),
        (lambda r: r.update(alg=""), verdict("WrongAlgorithm", "")),
        (lambda r: r["signatures"][0].update(signature=r["signatures"][1]["signature"]),
         verdict("InvalidSignature", "signature verification failed")),
        (lambda r: r["signatures"][1].update(public_key=pub(APPROVER_2)),
         verdict("InvalidSignature", "signature verification failed")),
        (lambda r: r["signatures"][0].update(algorithm="ed25519"),
         verdict("InvalidSignature", "unsupported signature algorithm `ed25519` \u2014 expected Ed25519")),
        (lambda r: r["signatures"][0].update(public_key="not base64!"),
         verdict("InvalidSignature", "malformed signature envelope: public_key not base64")),
        (lambda r: r["signatures"][1].update(key_id="Approver"), verdict("Malformed", "unknown signature role `Approver`")),
        (lambda r: r["signatures"].reverse(), valid("L1")),
        (lambda r: r["signatures"][1].update(valid_from="x", valid_until="y"), valid("L1")),
    ],
    ids=["alg-blank", "alg-empty", "operator-sig", "approver-key", "algorithm-case", "key-not-base64",
         "role-case", "entry-order", "validity-ignored"],
)
def test_envelope_changes(change, expected):
    assert verify(edited(rb.action_receipt(rb.content(MINIMAL, trust_level="L1"), [APPROVER]), change)) == expected


# --- verdicts of the single and quorum paths --------------------------------------------------

L1 = rb.content(MINIMAL, trust_level="L1")
OP_ENTRY = rb.action_receipt(MINIMAL)["signatures"][0]


def with_entries(receipt, entries):
    return {**receipt, "signatures": entries}


def self_signed_quorum():
    c = rb.quorum_content(1, [OPERATOR], [rb.record(OPERATOR)])
    return rb.quorum_receipt(c, [(OPERATOR, rb.record(OPERATOR))])


# (id, receipt, expected dict); together these reach every verdict that input can reach.
SINGLE = [
    ("no-entries", with_entries(rb.action_receipt(MINIMAL), []), verdict("Malformed", "no `operator` signature entry")),
    ("two-operators", with_entries(rb.action_receipt(MINIMAL), [OP_ENTRY, OP_ENTRY]),
     verdict("Malformed", "more than one `operator` signature entry")),
    ("two-approvers", rb.action_receipt(L1, [APPROVER, APPROVER_2]),
     verdict("Malformed", "more than one `approver` signature entry")),
    ("capital-operator-first",
     with_entries(rb.action_receipt(MINIMAL), [{**OP_ENTRY, "key_id": "Operator"}, OP_ENTRY]),
     verdict("Malformed", "unknown signature role `Operator`")),
    ("approver-on-L0", rb.action_receipt(MINIMAL, [APPROVER]),
     verdict("TrustLevelMismatch", "embedded=L0 derived=L1")),
    ("L1-operator-only", rb.action_receipt(L1), verdict("TrustLevelMismatch", "embedded=L1 derived=L0")),
    ("self-approval", rb.action_receipt(L1, [OPERATOR]), verdict("SelfApproval")),
    ("version-1.0", rb.action_receipt(rb.content(MINIMAL, action_version="ozra-action/1.0")),
     verdict("Unsupported", "action_version `ozra-action/1.0` (this verifier supports `ozra-action/2.0`) "
                            "(a retired v1 receipt \u2014 re-verify it with a v1 verifier)")),
    ("version-other", rb.action_receipt(rb.content(MINIMAL, action_version="ozra-action/2.0 ")),
     verdict("Unsupported", "action_version `ozra-action/2.0 ` (this verifier supports `ozra-action/2.0`)")),
    ("approver-wrong-domain",
     edited(rb.action_receipt(L1), lambda r: r["signatures"].append(
         rb.entry(APPROVER, "approver", ACTION_TAG, rb.body(r["content"])))),
     verdict("InvalidSignature", "signature verification failed")),
]

K1, K2, K3 = APPROVER, APPROVER_2, APPROVER_3
ROSTER = [K1, K2, K3]


def quorum(threshold, records, signers, roster=ROSTER, **changes):
    return rb.quorum_receipt(rb.quorum_content(threshold, roster, records, **changes), signers)


def signed_by(*keys):
    return [(k, rb.record(k)) for k in keys]


QUORUM = [
    ("2-of-3-valid", quorum(2, [rb.record(K1), rb.record(K2)], signed_by(K1, K2)), valid("L1")),
    ("records-in-other-order", quorum(2, [rb.record(K2), rb.record(K1)], signed_by(K1, K2)), valid("L1")),
    ("threshold-not-met", quorum(3, [rb.record(K1), rb.record(K2)], signed_by(K1, K2)),
     verdict("ThresholdNotMet", "have=2 need=3")),
    ("nothing-signed", quorum(1, [], []), verdict("ThresholdNotMet", "have=0 need=1")),
    ("threshold-before-roster", quorum(0, [], [], roster=[]),
     verdict("Malformed", "multi_approval threshold must be >= 1")),
    ("empty-roster", quorum(1, [], [], roster=[]), verdict("Malformed", "multi_approval roster must be non-empty")),
    ("with-approver-decision", quorum(1, [rb.record(K1)], signed_by(K1), approver_decision=rb.record(K1)),
     verdict("Malformed", "receipt carries both `approver_decision` and `multi_approval`")),
    ("count-differs", quorum(1, [rb.record(K1), rb.record(K2)], signed_by(K1)),
     verdict("Malformed", "multi_approval has 2 record(s) but 1 approver signature entr(ies)")),
    ("no-record-for-key", quorum(1, [rb.record(K2)], signed_by(K1)),
     verdict("Malformed", f"approver signature key `{pub(K1)}` has no matching multi_approval record")),
    ("duplicate-key", quorum(1, [rb.record(K1), rb.record(K1)], signed_by(K1, K1)),
     verdict("Malformed", f"duplicate approver key `{pub(K1)}` in multi_approval")),
    ("not-on-roster", quorum(1, [rb.record(K1)], signed_by(K1), roster=[K2]),
     verdict("Malformed", f"approver key `{pub(K1)}` is not on the signed roster")),
    ("rejected-before-signature",
     quorum(1, [rb.record(K1, "rejected")], [(K1, rb.record(K2))]),
     verdict("Malformed", f"multi_approval record for key `{pub(K1)}` is not `approved`")),
    ("operator-in-quorum", self_signed_quorum(), verdict("SelfApproval")),
    ("leg-over-other-record", quorum(1, [rb.record(K1, reason="a")], [(K1, rb.record(K1, reason="b"))]),
     verdict("InvalidSignature", "signature verification failed")),
    ("operator-over-full-body",
     edited(quorum(1, [rb.record(K1)], signed_by(K1)), lambda r: r["signatures"].__setitem__(
         0, rb.entry(OPERATOR, "operator", ACTION_TAG, rb.body(r["content"])))),
     verdict("InvalidSignature", "signature verification failed")),
    ("claims-L0", quorum(1, [rb.record(K1)], signed_by(K1), trust_level="L0"),
     verdict("TrustLevelMismatch", "embedded=L0 derived=L1")),
]


@pytest.mark.parametrize(("receipt", "expected"), [c[1:] for c in SINGLE + QUORUM], ids=[c[0] for c in SINGLE + QUORUM])
def test_signature_verdicts(receipt, expected):
    assert verify(receipt) == expected


# --- redaction, anchor and mandate, in that order ---------------------------------------------


def markers(mode, *triples):
    return {"mode": mode, "markers": [{"field_path": p, "algorithm": a, "commitment": c} for p, a, c in triples]}


SALTED = "salted-blake3/v1"
PAYMENT = {**MINIMAL["action"], "verb": "payment"}
MANDATE = {"mandate_id": "m-9", "mandate_hash": "cd" * 32, "payee": "p", "amount_minor": 1, "currency": "EUR"}
ANCHOR = {"kind": "rfc3161", "token_b64": "AAAA", "tsa": "tsa.example", "anchored_hash": "ab" * 32}

CONTENT_CHECKS = [
    ("commit-ok", {"redaction": markers("commit_and_reveal", ("a", SALTED, "0f" * 32))}, valid("L0")),
    ("commit-upper-hex", {"redaction": markers("commit_and_reveal", ("a", SALTED, "0F" * 32))},
     verdict("MalformedRedaction", "redaction marker `a` commitment is not 64 lowercase-hex")),
    ("commit-short", {"redaction": markers("commit_and_reveal", ("a", SALTED, "0f" * 31))},
     verdict("MalformedRedaction", "redaction marker `a` commitment is not 64 lowercase-hex")),
    ("commit-algorithm", {"redaction": markers("commit_and_reveal", ("a", SALTED, "0f" * 32), ("b", "sha256", ""))},
     verdict("MalformedRedaction", "redaction marker `b` uses algorithm `sha256` (expected `salted-blake3/v1`)")),
    ("destructive-ok", {"redaction": markers("destructive", ("a", "dropped", ""))}, valid("L0")),
    ("destructive-salted", {"redaction": markers("destructive", ("a", SALTED, ""))},
     verdict("MalformedRedaction", "destructive redaction marker `a` must carry no commitment")),
    ("destructive-commitment", {"redaction": markers("destructive", ("a", "x", "00"))},
     verdict("MalformedRedaction", "destructive redaction marker `a` must carry no commitment")),
    ("no-markers", {"redaction": markers("commit_and_reveal")}, valid("L0")),
    ("anchor-required", {"anchor_policy": "required"}, verdict("AnchorRequired")),
    ("redaction-before-anchor",
     {"anchor_policy": "required", "redaction": markers("destructive", ("a", SALTED, ""))},
     verdict("MalformedRedaction", "destructive redaction marker `a` must carry no commitment")),
    ("mandate-absent", {"action": {**PAYMENT, "mandate": {**MANDATE, "verdict": "absent"}}},
     verdict("MandateRejected",
             "payment receipt carries a mandate binding marked ABSENT; the payment lacked a user authorization")),
    ("mandate-invalid", {"action": {**PAYMENT, "mandate": {**MANDATE, "verdict": "invalid"}}},
     verdict("MandateRejected", "payment receipt carries a mandate binding with an INVALID verdict "
                                "(mandate_id `m-9`); the payment lacked a verified user authorization")),
    ("mandate-valid", {"action": {**PAYMENT, "mandate": {**MANDATE, "verdict": "valid"}}}, valid("L0")),
    ("payment-without-mandate", {"action": PAYMENT}, valid("L0")),
    ("other-verb-invalid-mandate", {"action": {**MINIMAL["action"], "mandate": {**MANDATE, "verdict": "invalid"}}},
     valid("L0")),
    ("anchor-before-mandate",
     {"anchor_policy": "required", "action": {**PAYMENT, "mandate": {**MANDATE, "verdict": "absent"}}},
     verdict("AnchorRequired")),
]


@pytest.mark.parametrize(("changes", "expected"), [c[1:] for c in CONTENT_CHECKS], ids=[c[0] for c in CONTENT_CHECKS])
def test_content_checks(changes, expected):
    assert verify(rb.action_receipt(rb.content(MINIMAL, **changes))) == expected


def test_trust_level_is_judged_before_redaction():
    receipt = rb.action_receipt(rb.content(MINIMAL, trust_level="L1",
                                           redaction=markers("destructive", ("a", SALTED, ""))))
    assert verify(receipt) == verdict("TrustLevelMismatch", "embedded=L1 derived=L0")


@pytest.mark.parametrize(
    "changes",
    [
        {"time_anchor": ANCHOR},
        {"time_anchor": ANCHOR, "anchor_policy": "required"},
        {"time_anchor": {**ANCHOR, "kind": "other"}},
        {"time_anchor": ANCHOR, "action": {**PAYMENT, "mandate": {**MANDATE, "verdict": "absent"}}},
    ],
    ids=["anchor", "anchor-and-policy", "other-scheme", "before-mandate"],
)
def test_an_anchor_that_does_not_verify(changes):
    result = verify(rb.action_receipt(rb.content(MINIMAL, **changes)))
    assert result["kind"] == "TimeAnchorUnverifiable"
    assert list(result) == ["kind", "detail", "time_status"]
    assert result["time_status"] == "NoTrustedTime"


# --- lifecycle receipts ------------------------------------------------------------------------


def lifecycle(kind, signers, **changes):
    return rb.lifecycle_receipt(kind, signers, **changes)


LIFECYCLE = [
    ("suspended-anything-else-goes",
     lifecycle("suspended", [(APPROVER_2, ACTION_TAG, "x"), (OPERATOR, SUSPEND_TAG, "whoever")], alg="nonsense",
               action_version="v0", trust_level="L1", anchor_policy="required",
               redaction=markers("destructive", ("a", SALTED, ""))),
     valid("L1")),
    ("completed", lifecycle("completed", [(OPERATOR, ACTION_TAG, "operator")]), valid("L0")),
    ("approved", lifecycle("approved", [(OPERATOR, ACTION_TAG, "operator"), (DECIDER, DECISION_TAG, "approver")]),
     valid("L0")),
    ("approved-producer-only", lifecycle("approved", [(OPERATOR, ACTION_TAG, "operator")]),
     verdict("Malformed", "Approved is decision-signed, but only a producer (operator) signature is present \u2014 "
                          "a customer cannot approve their own pause")),
    ("denied-same-key", lifecycle("denied", [(DECIDER, DECISION_TAG, "a"), (DECIDER, ACTION_TAG, "b")]),
     verdict("Malformed", "Denied decision is signed by the same key that produced an action authorization on "
                          "this receipt \u2014 no self-approval")),
    ("approved-nothing-verifies", lifecycle("approved", [(DECIDER, SUSPEND_TAG, "operator")]),
     verdict("Malformed", "no signature verifies under the Approved kind's required domain")),
    ("expired-no-entries", lifecycle("expired", []),
     verdict("Malformed", "no signature verifies under the Expired kind's required domain")),
    ("suspended-wrong-domain", lifecycle("suspended", [(OPERATOR, ACTION_TAG, "operator")]),
     verdict("Malformed", "no signature verifies under the Suspended kind's required domain")),
    ("rotation-producer", lifecycle("key_rotation", [(OPERATOR, ACTION_TAG, "operator")], key_rotation={
        "role": "producer", "outgoing_public_key": "a", "incoming_public_key": "b"}), valid("L0")),
    ("rotation-without-payload", lifecycle("key_rotation", [(OPERATOR, ACTION_TAG, "operator")]), valid("L0")),
    ("rotation-decision", lifecycle("key_rotation", [(DECIDER, DECISION_TAG, "operator")], key_rotation={
        "role": "decision", "outgoing_public_key": "a", "incoming_public_key": "b"}), valid("L0")),
    ("rotation-decision-by-producer", lifecycle("key_rotation", [(OPERATOR, ACTION_TAG, "operator")], key_rotation={
        "role": "decision", "outgoing_public_key": "a", "incoming_public_key": "b"}),
     verdict("Malformed", "KeyRotation is decision-signed, but only a producer (operator) signature is present "
                          "\u2014 a customer cannot approve their own pause")),
    ("escalated-tampered",
     edited(lifecycle("escalated", [(DECIDER, DECISION_TAG, "operator")]), lambda r: r["content"].update(seq=9)),
     verdict("HashMismatch")),
]


@pytest.mark.parametrize(("receipt", "expected"), [c[1:] for c in LIFECYCLE], ids=[c[0] for c in LIFECYCLE])
def test_lifecycle_receipts(receipt, expected):
    assert verify(receipt) == expected


def test_lifecycle_anchor_that_fails_leaves_the_verdict_valid():
    receipt = lifecycle("completed", [(OPERATOR, ACTION_TAG, "operator")], time_anchor=ANCHOR)
    assert verify(receipt) == valid("L0")


# --- bad input -------------------------------------------------------------------------------


def deep_receipt(levels):
    text = compact(rb.action_receipt(MINIMAL)).decode()
    return text.replace('"fields":{}', '"fields":{"x":' + "[" * levels + "]" * levels + "}").encode()


@pytest.mark.parametrize(
    ("data", "detail"),
    [
        (b"", "EOF while parsing a value at line 1 column 0"),
        (b"null", "invalid type: null, expected struct ActionReceipt at line 1 column 4"),
        (b"{}", "missing field `alg` at line 1 column 2"),
        (compact(rb.action_receipt(MINIMAL)) + b" x", "trailing characters at line 1 column "),
        (compact({**rb.action_receipt(MINIMAL), "extra": 1}), "unknown field `extra`, expected one of "),
        (deep_receipt(130), "recursion limit exceeded at line 1 column "),
        (b'{"alg":"\xff"}', "invalid unicode code point at line 1 column "),
    ],
    ids=["empty", "null", "empty-object", "trailing", "unknown-member", "too-deep", "bad-utf8"],
)
def test_unreadable_input_is_a_malformed_verdict(data, detail):
    result = verify(data)
    assert list(result) == ["kind", "detail", "time_status"]
    assert result["kind"] == "Malformed"
    assert result["detail"].startswith(PREFIX + detail)
    assert result["time_status"] == "NoTrustedTime"


def test_nesting_just_under_the_limit_reads():
    # receipt, content, action and fields are four levels: 123 more arrays still read.
    assert verify(deep_receipt(123))["kind"] == "HashMismatch"


@pytest.mark.parametrize("data", ["{}", bytearray(b"{}"), None])
def test_argument_must_be_bytes(data):
    with pytest.raises(TypeError) as info:
        _core.verify_action_receipt(data)
    assert info.value.args[0].startswith("argument 'receipt_json': ")


def test_keyword_argument():
    assert _core.verify_action_receipt(receipt_json=compact(rb.action_receipt(MINIMAL))) == valid("L0")


@settings(max_examples=300, deadline=None)
@given(st.binary(max_size=300))
def test_arbitrary_bytes_give_a_verdict(data):
    result = _core.verify_action_receipt(data)
    assert list(result) in (["kind", "detail", "time_status"], ["kind", "time_status"])
    assert result["time_status"] == "NoTrustedTime"


VALID_BYTES = compact(rb.action_receipt(FULL, [APPROVER]))


@settings(max_examples=300, deadline=None)
@given(st.integers(0, len(VALID_BYTES) - 1), st.integers(0, 255))
def test_mutated_receipts_never_verify_by_accident(position, byte):
    data = bytearray(VALID_BYTES)
    if data[position] == byte:
        return
    data[position] = byte
    result = _core.verify_action_receipt(bytes(data))
    # A changed byte may leave the value the same (white space, an escape); otherwise the
    # receipt must no longer verify.
    if result["kind"] == "Valid":
        assert json.loads(bytes(data)) == json.loads(VALID_BYTES)
