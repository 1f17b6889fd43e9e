"""cosign_approval and cosign_approval_detached: an approver's entry added to an
operator-signed L1 body.

Receipts and detached signatures are made with PyNaCl over the bytes that rfc8785 and
blake3 give (receipt_builder); co-signatures made by the module are checked with PyNaCl
under the approval tag, and the results are run through the verifier.
"""

import base64
import copy
import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import receipt_builder as rb
from ozra import _core
from receipt_builder import ACTION_TAG, APPROVAL_TAG, APPROVER, APPROVER_2, FULL, OPERATOR, compact, pub

RECORD = rb.record(APPROVER, reason="looks right", sla_minutes=15)
BODY = rb.content(FULL, approver_decision=RECORD)
MISMATCH = "approval body does not match the operator-signed content"


def operator_signed(content=BODY):
    return rb.action_receipt(content)


def detached(key, content, tag=APPROVAL_TAG):
    return base64.b64encode(key.sign(tag + rb.body(content)).signature).decode()


@pytest.fixture(scope="module")
def approver_handle():
    return _core.key_from_seed(bytes(APPROVER))


def test_cosign_approval_appends_one_verifying_entry(approver_handle):
    receipt = operator_signed()
    out = _core.cosign_approval(approver_handle, compact(receipt), compact(RECORD))
    cosigned = json.loads(out)
    assert cosigned["content"] == receipt["content"]
    assert cosigned["signatures"][:-1] == receipt["signatures"]
    added = cosigned["signatures"][-1]
    assert added == {"algorithm": "Ed25519", "key_id": "approver", "public_key": pub(APPROVER),
                     "signature": detached(APPROVER, receipt["content"])}
    APPROVER.verify_key.verify(APPROVAL_TAG + rb.body(receipt["content"]),
                               base64.b64decode(added["signature"], validate=True))
    assert out == compact(cosigned)
    assert _core.verify_action_receipt(out) == {"kind": "Valid", "trust_level": "L1", "time_status": "NoTrustedTime"}


def test_detached_cosignature_is_attached_as_given():
    receipt = operator_signed()
    signature = detached(APPROVER, receipt["content"])
    out = _core.cosign_approval_detached(compact(receipt), compact(RECORD), pub(APPROVER), signature)
    cosigned = json.loads(out)
    expected = copy.deepcopy(receipt)
    expected["signatures"].append({"algorithm": "Ed25519", "key_id": "approver", "public_key": pub(APPROVER),
                                   "signature": signature})
    assert cosigned == expected
    assert _core.verify_action_receipt(out)["kind"] == "Valid"


def test_both_ways_give_the_same_receipt(approver_handle):
    receipt = compact(operator_signed())
    signature = detached(APPROVER, operator_signed()["content"])
    assert _core.cosign_approval(approver_handle, receipt, compact(RECORD)) == _core.cosign_approval_detached(
        receipt, compact(RECORD), pub(APPROVER), signature)


def test_cosigning_with_the_operator_key_is_produced_and_then_refused():
    out = _core.cosign_approval(_core.key_from_seed(bytes(OPERATOR)), compact(operator_signed()),
                                compact(rb.record(APPROVER, reason="looks right", sla_minutes=15)))
    assert _core.verify_action_receipt(out) == {"kind": "SelfApproval", "time_status": "NoTrustedTime"}


def test_cosigning_twice_gives_two_entries_the_verifier_refuses(approver_handle):
    once = _core.cosign_approval(approver_handle, compact(operator_signed()), compact(RECORD))
    twice = json.loads(_core.cosign_approval(approver_handle, once, compact(RECORD)))
    assert [e["key_id"] for e in twice["signatures"]] == ["operator", "approver", "approver"]
    assert _core.verify_action_receipt(compact(twice))["detail"] == "more than one `approver` signature entry"


L0_BODY = rb.content(BODY, trust_level="L0")
NO_DECISION = {k: v for k, v in BODY.items() if k != "approver_decision"}


def stale_hash(receipt):
    receipt = copy.deepcopy(receipt)
    receipt["content"]["action_hash"] = "0" * 64
    return receipt


# (id, receipt, record) refused with ApprovalBodyMismatch on both paths.
BODY_MISMATCHES = [
    ("l0-body", operator_signed(L0_BODY), RECORD),
    ("no-decision-in-body", operator_signed(NO_DECISION), RECORD),
    ("other-reason", operator_signed(), {**RECORD, "reason": "other"}),
    ("sla-added", operator_signed(rb.content(BODY, approver_decision=rb.record(APPROVER, reason="looks right"))),
     RECORD),
    ("sla-dropped", operator_signed(), {k: v for k, v in RECORD.items() if k != "sla_minutes"}),
    ("other-decision", operator_signed(), {**RECORD, "decision": "escalated"}),
    ("stale-action-hash", stale_hash(operator_signed()), RECORD),
]


@pytest.mark.parametrize(("receipt", "record"), [c[1:] for c in BODY_MISMATCHES], ids=[c[0] for c in BODY_MISMATCHES])
def test_body_mismatch(approver_handle, receipt, record):
    with pytest.raises(_core.OzraError) as info:
        _core.cosign_approval(approver_handle, compact(receipt), compact(record))
    assert info.value.args == ("cosign_approval: " + MISMATCH,)
    assert type(info.value) is _core.OzraError
    signature = detached(APPROVER, receipt["content"])
    with pytest.raises(_core.OzraError) as info:
        _core.cosign_approval_detached(compact(receipt), compact(record), pub(APPROVER), signature)
    assert info.value.args == ("cosign_approval_detached: " + MISMATCH,)


def detached_error(receipt, key_text, signature):
    with pytest.raises(_core.OzraError) as info:
        _core.cosign_approval_detached(compact(receipt), compact(RECORD), key_text, signature)
    assert type(info.value) is _core.OzraError
    return info.value.args[0].removeprefix("cosign_approval_detached: ")


INVALID = "detached approver co-signature does not verify over the approval payload"


def test_detached_refusals():
    receipt = operator_signed()
    content = receipt["content"]
    good = detached(APPROVER, content)
    no_operator = {**receipt, "signatures": [{**receipt["signatures"][0], "key_id": "approver"}]}
    assert detached_error(no_operator, pub(APPROVER), good) == MISMATCH
    assert detached_error({**receipt, "signatures": []}, pub(APPROVER), good) == MISMATCH
    # The operator's own key is refused before the signature is looked at.
    assert detached_error(receipt, pub(OPERATOR), "garbage") == (
        "approver public key equals the operator key (self-approval)")
    assert detached_error(receipt, pub(APPROVER), "garbage") == INVALID
    assert detached_error(receipt, pub(APPROVER), detached(APPROVER, content, ACTION_TAG)) == INVALID
    assert detached_error(receipt, pub(APPROVER_2), good) == INVALID
    assert detached_error(receipt, "not a key", good) == INVALID
    l0_signature = detached(APPROVER, rb.content(content, trust_level="L0"))
    assert detached_error(receipt, pub(APPROVER), l0_signature) == INVALID


def test_detached_uses_the_operator_entry_algorithm():
    receipt = operator_signed()
    receipt["signatures"][0]["algorithm"] = "ed25519"
    assert detached_error(receipt, pub(APPROVER), detached(APPROVER, receipt["content"])) == INVALID


@pytest.mark.parametrize(
    ("receipt_json", "record_json", "message"),
    [
        (b"{}", compact(RECORD), "parse ActionReceipt: missing field `alg` at line 1 column 2"),
        (b"", b"", "parse ActionReceipt: EOF while parsing a value at line 1 column 0"),
        (compact(operator_signed()), b"{}", "parse ApproverRecord: missing field `decision` at line 1 column 2"),
        (compact(operator_signed()), compact(RECORD) + b"x", "parse ApproverRecord: trailing characters at line 1 column "),
        (compact(operator_signed()), compact({**RECORD, "decision": "maybe"}),
         "parse ApproverRecord: unknown variant `maybe`, expected one of "),
    ],
    ids=["receipt-missing", "receipt-first", "record-missing", "record-trailing", "record-decision"],
)
def test_unreadable_arguments(approver_handle, receipt_json, record_json, message):
    for call in (lambda: _core.cosign_approval(approver_handle, receipt_json, record_json),
                 lambda: _core.cosign_approval_detached(receipt_json, record_json, pub(APPROVER), "s")):
        with pytest.raises(_core.OzraCanonicalizeError) as info:
            call()
        assert info.value.args[0].startswith(message)


def test_record_members_with_other_names_are_ignored(approver_handle):
    out = _core.cosign_approval(approver_handle, compact(operator_signed()), compact({**RECORD, "note": [1]}))
    assert _core.verify_action_receipt(out)["kind"] == "Valid"


@pytest.mark.parametrize(
    ("call", "argument"),
    [
        (lambda h: _core.cosign_approval(b"k", b"{}", b"{}"), "approver_key"),
        (lambda h: _core.cosign_approval(h, "{}", b"{}"), "receipt_json"),
        (lambda h: _core.cosign_approval(h, b"{}", "{}"), "approver_record_json"),
        (lambda h: _core.cosign_approval_detached("{}", b"{}", "k", "s"), "receipt_json"),
        (lambda h: _core.cosign_approval_detached(b"{}", None, "k", "s"), "approver_record_json"),
        (lambda h: _core.cosign_approval_detached(b"{}", b"{}", b"k", "s"), "approver_pubkey_b64"),
        (lambda h: _core.cosign_approval_detached(b"{}", b"{}", "k", None), "detached_sig_b64"),
    ],
)
def test_argument_types(approver_handle, call, argument):
    with pytest.raises(TypeError) as info:
        call(approver_handle)
    assert info.value.args[0].startswith(f"argument '{argument}': ")


def test_keywords(approver_handle):
    receipt = compact(operator_signed())
    assert _core.cosign_approval(approver_record_json=compact(RECORD), receipt_json=receipt,
                                 approver_key=approver_handle) == _core.cosign_approval(
        approver_handle, receipt, compact(RECORD))


@settings(max_examples=200, deadline=None)
@given(st.binary(max_size=200), st.binary(max_size=100), st.text(max_size=50), st.text(max_size=100))
def test_arbitrary_input_raises_only_the_module_errors(receipt_json, record_json, key_text, signature):
    try:
        _core.cosign_approval_detached(receipt_json, record_json, key_text, signature)
    except _core.OzraCanonicalizeError as error:
        assert error.args[0].startswith(("parse ActionReceipt: ", "parse ApproverRecord: "))
    except _core.OzraError as error:
        assert error.args[0].startswith("cosign_approval_detached: ")
