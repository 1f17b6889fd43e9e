"""Single-approver and quorum assembly from parts, and the payloads approvers sign.

Approvers sign with PyNaCl over payloads built independently (rfc8785, blake3: see
receipt_builder); the expected receipts are built the same way, so a receipt that matches
and that verify_action_receipt calls Valid was not taken on the module's word.
"""

import base64
import copy
import json

import nacl.signing
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import receipt_builder as rb
from ozra import _core
from receipt_builder import ACTION_TAG, APPROVAL_TAG, APPROVER, FULL, OPERATOR, compact, pub

KEYS = [nacl.signing.SigningKey(bytes([0x10 + i]) * 32) for i in range(5)]
OUTSIDER = nacl.signing.SigningKey(b"\x20" * 32)
GENESIS = "0" * 64

# A suspended L0 body bound to the operator, carrying nearly every member a content has.
BODY = {k: v for k, v in rb.content(FULL, trust_level="L0", agent_identity=pub(OPERATOR)).items()
        if k != "approver_decision"}
RECORD = rb.record(APPROVER, reason="fine by me", sla_minutes=20)
ANCHOR = {"kind": "rfc3161", "token_b64": "AAAA", "tsa": "tsa.example", "anchored_hash": "77" * 32}


@pytest.fixture(scope="module")
def operator():
    return _core.key_from_seed(bytes(OPERATOR))


def error_of(call, cls=_core.OzraError):
    with pytest.raises(cls) as info:
        call()
    return type(info.value), info.value.args


# ---- single approver -------------------------------------------------------------------

def assemble_l1(operator, body=BODY, rec=RECORD, key=None, signature=None, **optional):
    key_text = pub(APPROVER) if key is None else key
    if signature is None:
        signature = rb.l1_signature(APPROVER, rb.l1_promoted(body, rec, anchor=optional.get("anchor")))
    anchor = optional.pop("anchor", None)
    if anchor is not None:
        optional["relayed_anchor_json"] = compact(anchor)
    return _core.assemble_l1_from_parts(operator, compact(body), compact(rec), key_text, signature, **optional)


def test_l1_payload_is_the_approval_tag_over_the_promoted_body():
    payload = _core.l1_cosign_payload(compact(BODY), compact(RECORD))
    assert payload == APPROVAL_TAG + rb.body(rb.l1_promoted(BODY, RECORD))
    assert payload[:17] == b"ozra-approval/v1\x00"
    assert _core.l1_cosign_payload(compact(BODY), compact(RECORD)) == payload


def test_l1_flow_from_python(operator):
    payload = _core.l1_cosign_payload(compact(BODY), compact(RECORD))
    signature = base64.b64encode(APPROVER.sign(payload).signature).decode()
    out = _core.assemble_l1_from_parts(operator, compact(BODY), compact(RECORD), pub(APPROVER), signature)

    promoted = rb.l1_promoted(BODY, RECORD)
    expected = rb.action_receipt(promoted, approvers=[APPROVER])
    assert json.loads(out) == expected
    assert "transparency" not in json.loads(out) and "commitment" not in json.loads(out)
    assert _core.verify_action_receipt(out) == {"kind": "Valid", "trust_level": "L1", "time_status": "NoTrustedTime"}
    # The chain head reaches only the commitment, which is not returned.
    for head in ("", GENESIS, "any text at all"):
        assert _core.assemble_l1_from_parts(operator, compact(BODY), compact(RECORD), pub(APPROVER), signature,
                                            chain_head=head) == out


def test_l1_relayed_anchor_is_stamped_verbatim(operator):
    out = json.loads(assemble_l1(operator, anchor=ANCHOR))
    assert out["content"]["time_anchor"] == ANCHOR
    assert out == rb.action_receipt(rb.l1_promoted(BODY, RECORD, anchor=ANCHOR), approvers=[APPROVER])
    # Nothing here looks at the anchor: the verifier is where a wrong one shows.
    assert _core.verify_action_receipt(compact(out))["kind"] == "TimeAnchorUnverifiable"
    # The payload without the anchor does not cover a receipt that carries one.
    plain = rb.l1_signature(APPROVER, rb.l1_promoted(BODY, RECORD))
    assert error_of(lambda: assemble_l1(operator, signature=plain, relayed_anchor_json=compact(ANCHOR)))[1] == (
        "[ApproverCosignInvalid] detached approver co-signature does not verify over the approval payload",)


def test_l1_carries_the_record_and_the_body_as_given(operator):
    # A rejected decision, a free-text identity and a quorum block beside the new record.
    rec = rb.record("alice in accounts", decision="rejected")
    body = rb.content(BODY, multi_approval={"threshold": 1, "roster": ["x"], "approvers": []})
    out = json.loads(assemble_l1(operator, body=body, rec=rec))
    assert out["content"]["approver_decision"] == rec
    assert out["content"]["multi_approval"] == body["multi_approval"]
    assert out == rb.action_receipt(rb.l1_promoted(body, rec), approvers=[APPROVER])


ANCHORED = rb.content(BODY, time_anchor=ANCHOR)
ANCHOR_MSG = "suspended body carries a time_anchor on the async-L1 path"
DECIDED_MSG = "suspended body is already decided or not L0"
INVALID_MSG = "detached approver co-signature does not verify over the approval payload"
GOOD_L1 = rb.l1_signature(APPROVER, rb.l1_promoted(BODY, RECORD))

# (id, changes to assemble_l1's arguments, exception class, message)
L1_REFUSALS = [
    ("operator-mismatch", {"body": rb.content(ANCHORED, agent_identity=pub(APPROVER))}, _core.OzraOperatorKeyMismatch,
     f"[OperatorKeyMismatch] operator key mismatch: suspended body bound `{pub(APPROVER)}`, signer is `{pub(OPERATOR)}`"),
    ("anchored-body", {"body": ANCHORED}, _core.OzraError, "[AnchorOnAsyncL1Path] " + ANCHOR_MSG),
    ("anchored-body-and-relayed", {"body": ANCHORED, "anchor": ANCHOR}, _core.OzraError,
     "[AnchorOnAsyncL1Path] " + ANCHOR_MSG),
    ("body-at-l1", {"body": rb.content(BODY, trust_level="L1")}, _core.OzraError, "[AlreadyDecided] " + DECIDED_MSG),
    ("body-decided", {"body": rb.content(BODY, approver_decision=RECORD)}, _core.OzraError,
     "[AlreadyDecided] " + DECIDED_MSG),
    ("self-approval", {"key": pub(OPERATOR), "signature": "garbage"}, _core.OzraError,
     "[ApproverIsOperator] approver public key equals the operator key (self-approval)"),
    ("forged", {"signature": rb.l1_signature(OUTSIDER, rb.l1_promoted(BODY, RECORD))}, _core.OzraError,
     "[ApproverCosignInvalid] " + INVALID_MSG),
    ("other-record", {"rec": {**RECORD, "sla_minutes": 21}, "signature": GOOD_L1}, _core.OzraError,
     "[ApproverCosignInvalid] " + INVALID_MSG),
    ("action-tag", {"signature": base64.b64encode(APPROVER.sign(ACTION_TAG + rb.body(rb.l1_promoted(BODY, RECORD)))
                                                  .signature).decode()}, _core.OzraError,
     "[ApproverCosignInvalid] " + INVALID_MSG),
    ("not-base64", {"signature": "not base64"}, _core.OzraError, "[ApproverCosignInvalid] " + INVALID_MSG),
    ("key-not-a-key", {"key": "AAAA"}, _core.OzraError, "[ApproverCosignInvalid] " + INVALID_MSG),
]


@pytest.mark.parametrize(("changes", "cls", "message"), [c[1:] for c in L1_REFUSALS], ids=[c[0] for c in L1_REFUSALS])
def test_l1_refusals(operator, changes, cls, message):
    assert error_of(lambda: assemble_l1(operator, **changes)) == (cls, (message,))


def test_l1_payload_refusals():
    for body, message in [(ANCHORED, "suspended body carries a time_anchor; the async-L1 path promotes a pre-anchor "
                                     "L0 body"),
                          (rb.content(BODY, trust_level="L1"), DECIDED_MSG)]:
        assert error_of(lambda: _core.l1_cosign_payload(compact(body), compact(RECORD))) == (
            _core.OzraError, ("l1_cosign_payload: " + message,))


@pytest.mark.parametrize(
    ("body", "rec", "anchor", "message"),
    [
        (b"{}", compact(RECORD), None, "parse ActionContent: missing field `action_version` at line 1 column 2"),
        (compact(BODY) + b" x", b"{", None, "parse ActionContent: trailing characters at line 1 column "),
        (compact(BODY), b"[]", None, "parse ApproverRecord: invalid length 0, expected struct ApproverRecord"),
        (compact(BODY), compact(RECORD), b"null", "parse relayed_anchor: invalid type: null, expected struct "
                                                  "TimeAnchor at line 1 column 4"),
        (compact(BODY), compact(RECORD), b"", "parse relayed_anchor: EOF while parsing a value at line 1 column 0"),
        (compact(BODY), compact(RECORD), compact(ANCHOR) + b"{}", "parse relayed_anchor: trailing characters at "),
    ],
    ids=["body", "body-trailing", "record", "anchor-null", "anchor-empty", "anchor-trailing"],
)
def test_l1_unreadable_arguments(operator, body, rec, anchor, message):
    cls, args = error_of(lambda: _core.assemble_l1_from_parts(operator, body, rec, pub(APPROVER), GOOD_L1, anchor),
                         _core.OzraCanonicalizeError)
    assert args[0].startswith(message)
    if anchor is None:
        cls, args = error_of(lambda: _core.l1_cosign_payload(body, rec), _core.OzraCanonicalizeError)
        assert args[0].startswith(message)


def test_l1_argument_types(operator):
    with pytest.raises(TypeError, match="^argument 'operator_key': "):
        _core.assemble_l1_from_parts(b"key", compact(BODY), compact(RECORD), pub(APPROVER), GOOD_L1)
    with pytest.raises(TypeError, match="^argument 'relayed_anchor_json': "):
        _core.assemble_l1_from_parts(operator, compact(BODY), compact(RECORD), pub(APPROVER), GOOD_L1, "{}")
    with pytest.raises(TypeError, match="^argument 'suspended_content_json': "):
        _core.l1_cosign_payload(compact(BODY).decode(), compact(RECORD))


# ---- quorum ------------------------------------------------------------------------------

ROSTER = [pub(k) for k in reversed(KEYS)]  # deliberately not in sorted order


def quorum_parts(signers, threshold=3, roster=ROSTER, body=BODY):
    base = rb.quorum_base(body, threshold, roster)
    return [rb.quorum_part(key, rec, base) for key, rec in signers]


def approved(keys):
    return [(key, rb.record(key, reason=f"ok {i}")) for i, key in enumerate(keys)]


def assemble_quorum(operator, parts, threshold=3, roster=ROSTER, body=BODY, **optional):
    return _core.assemble_quorum_from_parts(operator, compact(body), threshold, compact(roster), compact(parts),
                                            **optional)


def expected_quorum(signers, threshold=3, roster=ROSTER, body=BODY):
    """The receipt as the protocol defines it, built without the module."""
    base = rb.quorum_base(body, threshold, roster)
    content = copy.deepcopy(base)
    content["multi_approval"]["approvers"] = sorted((rec for _, rec in signers),
                                                    key=lambda r: r["approver_identity"].encode())
    return rb.quorum_receipt(content, signers)


def test_quorum_payload_holds_the_sorted_base_and_one_record():
    base = rb.quorum_base(BODY, 3, ROSTER)
    assert base["multi_approval"]["roster"] == sorted(ROSTER)
    payloads = set()
    for key, rec in approved(KEYS):
        payload = _core.quorum_cosign_payload(compact(BODY), 3, compact(ROSTER), compact(rec))
        assert payload == rb.quorum_payload(base, rec)
        assert all(pub(other).encode() not in payload.split(b'"roster"')[0] for other in KEYS if other is not key)
        payloads.add(payload)
    assert len(payloads) == len(KEYS)


def test_quorum_flow_from_python(operator):
    signers = approved([KEYS[3], KEYS[0], KEYS[4]])
    parts = []
    for key, rec in signers:
        payload = _core.quorum_cosign_payload(compact(BODY), 3, compact(ROSTER), compact(rec))
        parts.append({"record": compact(rec).decode(), "approver_pubkey_b64": pub(key),
                      "co_sig_b64": base64.b64encode(key.sign(payload).signature).decode()})
    out = assemble_quorum(operator, parts)
    expected = expected_quorum(signers)
    assert json.loads(out) == expected
    assert [e["public_key"] for e in expected["signatures"][1:]] == [pub(k) for k, _ in signers]
    assert _core.verify_action_receipt(out) == {"kind": "Valid", "trust_level": "L1", "time_status": "NoTrustedTime"}
    assert json.loads(out)["content"]["action_hash"] != rb.quorum_base(BODY, 3, ROSTER)["action_hash"]
    for head in ("", "head"):
        assert assemble_quorum(operator, parts, chain_head=head) == out


def test_all_five_of_five_and_the_order_of_parts(operator):
    signers = approved(KEYS)
    forward = json.loads(assemble_quorum(operator, quorum_parts(signers, 5), 5))
    backward = json.loads(assemble_quorum(operator, quorum_parts(signers[::-1], 5), 5))
    assert forward == expected_quorum(signers, 5)
    # Only the order of the approver entries follows the parts; the records are sorted.
    assert forward["content"] == backward["content"]
    assert forward["signatures"][0] == backward["signatures"][0]
    assert forward["signatures"][1:] == backward["signatures"][:0:-1]


def test_operator_signature_does_not_depend_on_the_parts(operator):
    first = json.loads(assemble_quorum(operator, quorum_parts(approved(KEYS[:3]))))
    second = json.loads(assemble_quorum(operator, quorum_parts(approved(KEYS[2:]))))
    assert first["signatures"][0] == second["signatures"][0]


def test_duplicate_roster_entries_are_kept_and_signed(operator):
    roster = [pub(KEYS[1]), pub(KEYS[0]), pub(KEYS[1])]
    signers = approved(KEYS[:2])
    out = assemble_quorum(operator, quorum_parts(signers, 2, roster), 2, roster)
    assert json.loads(out)["content"]["multi_approval"]["roster"] == sorted(roster)
    assert json.loads(out) == expected_quorum(signers, 2, roster)
    assert _core.verify_action_receipt(out)["kind"] == "Valid"


def test_roster_sorted_by_bytes_with_prefixes_first(operator):
    roster = ["b", "ab", "a", "\u00e9", "Z"]
    payload = _core.quorum_cosign_payload(compact(BODY), 1, compact(roster), compact(RECORD))
    assert payload == rb.quorum_payload(rb.quorum_base(BODY, 1, roster), RECORD)
    assert rb.quorum_base(BODY, 1, roster)["multi_approval"]["roster"] == ["Z", "a", "ab", "b", "\u00e9"]


def threshold_not_met(have, need):
    return f"[ThresholdNotMet] multi-approval threshold not met: have {have} distinct approvals, need {need}"


def forged_part():
    part = quorum_parts(approved([KEYS[1]]))[0]
    part["co_sig_b64"] = quorum_parts([(OUTSIDER, rb.record(KEYS[1]))])[0]["co_sig_b64"]
    return part


def identity_part():
    rec = rb.record("alice")
    return rb.quorum_part(KEYS[1], rec, rb.quorum_base(BODY, 3, ROSTER))


def rejected_parts():
    return quorum_parts(approved(KEYS[:3]) + [(KEYS[3], rb.record(KEYS[3], decision="rejected"))])


SELF_VERIFY = "[SelfVerifyFailed] assembled quorum receipt failed self-verification: "
COSIGN_INVALID = "[ApproverCosignInvalid] detached approver co-signature does not verify over the approval payload"

# (id, assemble_quorum arguments, exception class, message); every message is exact.
QUORUM_REFUSALS = [
    ("operator-mismatch", lambda: {"body": rb.content(BODY, agent_identity="someone", time_anchor=ANCHOR),
                                   "parts": []},
     _core.OzraOperatorKeyMismatch,
     f"[OperatorKeyMismatch] operator key mismatch: suspended body bound `someone`, signer is `{pub(OPERATOR)}`"),
    ("anchored-body", lambda: {"body": rb.content(BODY, time_anchor=ANCHOR), "parts": []}, _core.OzraError,
     "[AnchorOnAsyncL1Path] " + ANCHOR_MSG),
    ("body-at-l1", lambda: {"body": rb.content(BODY, trust_level="L1"), "parts": []}, _core.OzraError,
     "[AlreadyDecided] " + DECIDED_MSG),
    ("body-decided", lambda: {"body": rb.content(BODY, approver_decision=RECORD), "parts": []}, _core.OzraError,
     "[AlreadyDecided] " + DECIDED_MSG),
    ("quorum-present", lambda: {"body": rb.content(BODY, multi_approval={"threshold": 1, "roster": ["k"],
                                                                         "approvers": []}), "parts": []},
     _core.OzraError, "[AlreadyDecided] " + DECIDED_MSG),
    ("zero-threshold", lambda: {"threshold": 0, "roster": [], "parts": []}, _core.OzraError, threshold_not_met(0, 1)),
    ("empty-roster", lambda: {"roster": [], "parts": []}, _core.OzraError,
     "[ApproverNotOnRoster] approver key `<empty roster>` is not on the multi-approval roster"),
    ("no-parts", lambda: {"parts": []}, _core.OzraError, threshold_not_met(0, 3)),
    ("too-few", lambda: {"parts": quorum_parts(approved(KEYS[:2]))}, _core.OzraError, threshold_not_met(2, 3)),
    ("above-roster", lambda: {"threshold": 6, "parts": quorum_parts(approved(KEYS), 6)}, _core.OzraError,
     threshold_not_met(5, 6)),
    ("rejected-does-not-count", lambda: {"parts": quorum_parts(
        approved(KEYS[:2]) + [(KEYS[2], rb.record(KEYS[2], decision="escalated"))])}, _core.OzraError,
     threshold_not_met(2, 3)),
    ("operator-as-approver", lambda: {"roster": ROSTER + [pub(OPERATOR)],
                                      "parts": quorum_parts(approved([OPERATOR]), roster=ROSTER + [pub(OPERATOR)])},
     _core.OzraError, "[ApproverIsOperator] approver public key equals the operator key (self-approval)"),
    ("duplicate-approver", lambda: {"parts": quorum_parts(approved([KEYS[0], KEYS[1], KEYS[0]]))}, _core.OzraError,
     f"[DuplicateApproverKey] duplicate approver key `{pub(KEYS[0])}` in multi-approval"),
    ("off-roster", lambda: {"parts": quorum_parts(approved([KEYS[0], OUTSIDER]))}, _core.OzraError,
     f"[ApproverNotOnRoster] approver key `{pub(OUTSIDER)}` is not on the multi-approval roster"),
    ("forged-signature", lambda: {"parts": [forged_part()]}, _core.OzraError, COSIGN_INVALID),
    ("identity-not-key", lambda: {"parts": [identity_part()]}, _core.OzraError, COSIGN_INVALID),
    ("signature-not-base64", lambda: {"parts": [{**quorum_parts(approved([KEYS[0]]))[0], "co_sig_b64": "@@"}]},
     _core.OzraError, COSIGN_INVALID),
    ("rejected-among-enough", lambda: {"parts": rejected_parts()}, _core.OzraError,
     SELF_VERIFY + f"Malformed:multi_approval record for key `{pub(KEYS[3])}` is not `approved`"),
    ("anchor-required", lambda: {"body": rb.content(BODY, anchor_policy="required"),
                                 "parts": quorum_parts(approved(KEYS[:3]),
                                                       body=rb.content(BODY, anchor_policy="required"))},
     _core.OzraError, SELF_VERIFY + "AnchorRequired"),
]


@pytest.mark.parametrize(("arguments", "cls", "message"), [c[1:] for c in QUORUM_REFUSALS],
                         ids=[c[0] for c in QUORUM_REFUSALS])
def test_quorum_refusals(operator, arguments, cls, message):
    assert error_of(lambda: assemble_quorum(operator, **arguments())) == (cls, (message,))


def test_a_key_off_the_roster_is_reported_before_it_repeats(operator):
    # Each part is checked in full before the next: the first one fails on the roster.
    parts = quorum_parts(approved([OUTSIDER, OUTSIDER]))
    assert error_of(lambda: assemble_quorum(operator, parts))[1][0].startswith("[ApproverNotOnRoster] ")


def test_lifecycle_kind_fails_self_verification(operator):
    body = rb.content(BODY, kind="suspended")
    _, (message,) = error_of(lambda: assemble_quorum(operator, quorum_parts(approved(KEYS[:3]), body=body), body=body))
    assert message.startswith(SELF_VERIFY)


def test_quorum_payload_refusals():
    cases = [
        (rb.content(BODY, time_anchor=ANCHOR), 1, ROSTER,
         "suspended body carries a time_anchor; the quorum base promotes a pre-anchor L0 body"),
        (rb.content(BODY, trust_level="L1"), 1, ROSTER, DECIDED_MSG),
        (BODY, 0, ROSTER, "multi-approval threshold must be >= 1"),
        (BODY, 1, [], "multi-approval roster must be non-empty"),
    ]
    for body, threshold, roster, message in cases:
        assert error_of(lambda: _core.quorum_cosign_payload(compact(body), threshold, compact(roster),
                                                            compact(RECORD))) == (
            _core.OzraError, ("quorum_cosign_payload: " + message,))


GOOD_PART = rb.quorum_part(KEYS[0], rb.record(KEYS[0]), rb.quorum_base(BODY, 3, ROSTER))


@pytest.mark.parametrize(
    ("roster", "parts", "message"),
    [
        (b'["a", 1]', b"[]", "parse roster: invalid type: integer `1`, expected a string at line 1 column 7"),
        (b"{}", b"[]", "parse roster: invalid type: map, expected a sequence at line 1 column "),
        (b'["a"] ["b"]', b"[]", "parse roster: trailing characters at line 1 column 7"),
        (b'["a"]', b"{}", "parse parts: invalid type: map, expected a sequence at line 1 column "),
        (b'["a"]', compact([{**GOOD_PART, "record": json.loads(GOOD_PART["record"])}]),
         "parse parts: invalid type: map, expected a string at line 1 column "),
        (b'["a"]', compact([{k: v for k, v in GOOD_PART.items() if k != "co_sig_b64"}]),
         "parse parts: missing field `co_sig_b64` at line 1 column "),
        (b'["a"]', b'[{"record":"","record":""}]', "parse parts: duplicate field `record` at line 1 column "),
        (b'["a"]', b'[["r","k"]]', "parse parts: invalid length 2, expected struct WireQuorumPart with 3 elements "),
        (b'["a"]', b"[7]", "parse parts: invalid type: integer `7`, expected struct WireQuorumPart at "),
        (b'["a"]', compact([GOOD_PART]) + b"]", "parse parts: trailing characters at line 1 column "),
        (b'["a"]', compact([GOOD_PART, {**GOOD_PART, "record": "{}"}]),
         "parse ApproverRecord: missing field `decision` at line 1 column 2"),
        (b'["a"]', compact([{**GOOD_PART, "record": GOOD_PART["record"] + " x"}]),
         "parse ApproverRecord: trailing characters at line 1 column "),
    ],
)
def test_quorum_unreadable_arguments(operator, roster, parts, message):
    _, (text,) = error_of(lambda: _core.assemble_quorum_from_parts(operator, compact(BODY), 1, roster, parts),
                          _core.OzraCanonicalizeError)
    assert text.startswith(message)


def test_wire_parts_ignore_other_members_and_take_the_array_form(operator):
    signers = approved(KEYS[:3])
    parts = quorum_parts(signers)
    mixed = [{**parts[0], "note": {"x": [1]}}, list(parts[1].values()), parts[2]]
    assert json.loads(assemble_quorum(operator, mixed)) == expected_quorum(signers)


def test_quorum_payload_reads_body_then_record_then_roster():
    with pytest.raises(_core.OzraCanonicalizeError, match="^parse ActionContent: "):
        _core.quorum_cosign_payload(b"x", 1, b"x", b"x")
    with pytest.raises(_core.OzraCanonicalizeError, match="^parse ApproverRecord: "):
        _core.quorum_cosign_payload(compact(BODY), 1, b"x", b"x")
    with pytest.raises(_core.OzraCanonicalizeError, match="^parse roster: "):
        _core.quorum_cosign_payload(compact(BODY), 1, b"x", compact(RECORD))


@pytest.mark.parametrize("threshold", [2**32, -1, 2**64])
def test_threshold_outside_its_type(operator, threshold):
    with pytest.raises(OverflowError):
        _core.assemble_quorum_from_parts(operator, compact(BODY), threshold, compact(ROSTER), b"[]")
    with pytest.raises(OverflowError):
        _core.quorum_cosign_payload(compact(BODY), threshold, compact(ROSTER), compact(RECORD))


def test_threshold_of_the_wrong_type(operator):
    with pytest.raises(TypeError, match="^argument 'threshold': "):
        _core.assemble_quorum_from_parts(operator, compact(BODY), "3", compact(ROSTER), b"[]")


def test_largest_threshold_is_taken(operator):
    assert error_of(lambda: assemble_quorum(operator, quorum_parts(approved(KEYS), 2**32 - 1), 2**32 - 1))[1] == (
        threshold_not_met(5, 2**32 - 1),)


def test_keywords(operator):
    parts = quorum_parts(approved(KEYS[:3]))
    assert _core.assemble_quorum_from_parts(
        parts_json=compact(parts), roster_json=compact(ROSTER), threshold=3, suspended_content_json=compact(BODY),
        operator_key=operator, chain_head=None) == assemble_quorum(operator, parts)


@settings(max_examples=200, deadline=None)
@given(st.binary(max_size=80), st.binary(max_size=200), st.integers(0, 2**32 - 1))
def test_arbitrary_rosters_and_parts_raise_only_the_module_errors(roster, parts, threshold):
    operator = _core.key_from_seed(bytes(OPERATOR))
    try:
        _core.assemble_quorum_from_parts(operator, compact(BODY), threshold, roster, parts)
    except _core.OzraCanonicalizeError as error:
        assert error.args[0].startswith(("parse roster: ", "parse parts: ", "parse ApproverRecord: "))
    except _core.OzraError as error:
        assert error.args[0].startswith("[")


@settings(max_examples=200, deadline=None)
@given(st.binary(max_size=120), st.one_of(st.none(), st.binary(max_size=120)), st.text(max_size=60))
def test_arbitrary_records_and_anchors_raise_only_the_module_errors(record_json, anchor_json, signature):
    operator = _core.key_from_seed(bytes(OPERATOR))
    calls = [
        lambda: _core.assemble_l1_from_parts(operator, compact(BODY), record_json, pub(APPROVER), signature,
                                             anchor_json),
        lambda: _core.l1_cosign_payload(compact(BODY), record_json),
        lambda: _core.quorum_cosign_payload(compact(BODY), 1, anchor_json or b"[]", record_json),
    ]
    for call in calls:
        try:
            call()
        except _core.OzraCanonicalizeError as error:
            assert error.args[0].startswith(("parse ApproverRecord: ", "parse relayed_anchor: ", "parse roster: "))
        except _core.OzraError as error:
            assert error.args[0].startswith(("[", "quorum_cosign_payload: "))
