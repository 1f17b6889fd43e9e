"""Receipt chains and session chains: verify_action_receipt_chain, verify_session_chain.

Every chain here is built by receipt_builder: link hashes from the published byte layout
(struct and the blake3 package), canonical bytes from rfc8785, signatures from PyNaCl.
"""

import copy
import json

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import receipt_builder as rb
from ozra import _core
from receipt_builder import ACTION_TAG, DECIDER, OPERATOR, action_step, chain, compact, link, link_hash

PLAIN = _core.verify_action_receipt_chain
SESSION = _core.verify_session_chain
BOTH = pytest.mark.parametrize("verify", [PLAIN, SESSION], ids=["plain", "session"])

OUT_OF_ORDER = "seq {} out of order (expected {}); a drop, reorder, or insert breaks the chain"


def run(verify, receipts):
    return verify(compact(receipts))


def valid(n):
    return {"kind": "Valid", "length": n}


def broken(seq, detail):
    return {"kind": "LinkBroken", "seq": seq, "detail": detail}


def illegal(seq, detail):
    return {"kind": "IllegalTransition", "seq": seq, "detail": detail}


def actions(n):
    """n action receipts, each with its own action spec, so both verifiers accept them."""
    return chain(*(action_step(i) for i in range(n)))


def resealed(receipt, change, signers=((OPERATOR, ACTION_TAG, "operator"),)):
    """The receipt with its content changed, re-hashed and re-signed."""
    content = copy.deepcopy(receipt["content"])
    change(content)
    return rb.signed_link(content, list(signers))


# --- Reading the argument ----------------------------------------------------------------------


VERIFIERS = pytest.mark.parametrize(
    "verify",
    [PLAIN, SESSION, lambda chain_json: _core.verify_session_chain_with_rotation(chain_json, rb.pub(OPERATOR))],
    ids=["plain", "session", "rotation"])


@VERIFIERS
def test_an_empty_array_is_empty(verify):
    assert verify(b"[]") == {"kind": "Empty"}
    assert verify(b" [ ]\n") == {"kind": "Empty"}


@VERIFIERS
@pytest.mark.parametrize("text", [
    b"{}", b"", b"[", b"[1]", b"[{}]", b"null", b"[] []", b"[]x", b"\xff",
    b"[" * 200 + b"]" * 200,
    compact([{k: v for k, v in actions(1)[0].items() if k != "alg"}]),
    compact(actions(1))[:-1],
    compact(actions(2)).replace(b'"seq":1', b'"seq":-1'),
    compact(actions(1)).replace(b'"signatures":[', b'"signatures":[7,'),
])
def test_unreadable_chains_raise_verify_error(verify, text):
    with pytest.raises(_core.OzraVerifyError) as raised:
        verify(text)
    assert raised.value.args[0].startswith("parse chain: ")
    assert len(raised.value.args) == 1


@pytest.mark.parametrize("name", ["verify_action_receipt_chain", "verify_session_chain"])
def test_the_argument_must_be_bytes(name):
    with pytest.raises(TypeError, match="chain_json"):
        getattr(_core, name)("[]")
    assert getattr(_core, name)(chain_json=b"[]") == {"kind": "Empty"}


# --- The genesis and the links -----------------------------------------------------------------


def genesis(**changes):
    """An action receipt at the head of session s1; a change to None drops the member."""
    content = rb.content(rb.MINIMAL, session_id="s1", seq=0)
    for key, value in changes.items():
        if value is None:
            content.pop(key)
        else:
            content[key] = value
    return rb.action_receipt(content)


@BOTH
@pytest.mark.parametrize(("changes", "expected"), [
    ({}, valid(1)),
    ({"prev_receipt_hash": ""}, valid(1)),
    ({"session_id": None}, broken(0, "genesis receipt carries no chain block (session_id + seq required)")),
    ({"seq": None}, broken(0, "genesis receipt carries no chain block (session_id + seq required)")),
    ({"seq": 1}, broken(1, "genesis receipt has seq 1, expected 0")),
    ({"prev_receipt_hash": "00" * 32}, broken(0, "genesis receipt must carry no prev_receipt_hash")),
], ids=["valid", "empty-prev", "no-session", "no-seq", "seq-1", "prev"])
def test_genesis_rules(verify, changes, expected):
    assert run(verify, [genesis(**changes)]) == expected


@BOTH
def test_independently_chained_receipts_are_valid(verify):
    receipts = actions(6)
    assert run(verify, receipts) == valid(6)
    # The link each receipt carries is the independent builder's.
    assert receipts[3]["content"]["prev_receipt_hash"] == link_hash(receipts[2]["content"])
    assert _core.link_hash(compact(receipts[2]["content"])) == link_hash(receipts[2]["content"])


def _drop(r):
    del r[2]


def _swap(r):
    r[2], r[3] = r[3], r[2]


def _duplicate(r):
    r.insert(3, r[2])


def _append_replay(r):
    r.append(r[0])


@BOTH
@pytest.mark.parametrize(("edit", "expected"), [
    (_drop, broken(3, OUT_OF_ORDER.format(3, 2))),
    (_swap, broken(3, OUT_OF_ORDER.format(3, 2))),
    (_duplicate, broken(2, OUT_OF_ORDER.format(2, 3))),
    (_append_replay, broken(0, OUT_OF_ORDER.format(0, 5))),
], ids=["dropped", "swapped", "duplicated", "replayed-genesis"])
def test_reordered_chains_break_where_the_order_does(verify, edit, expected):
    receipts = actions(5)
    edit(receipts)
    assert run(verify, receipts) == expected


@BOTH
def test_a_resigned_link_breaks_the_next_link(verify):
    receipts = actions(5)
    # Link 2 changed and signed again by the operator: valid on its own, so the receipt
    # pass passes it, and link 3 no longer points at it.
    receipts[2] = resealed(receipts[2], lambda c: c["action"].update(workflow="other"))
    old_link = receipts[3]["content"]["prev_receipt_hash"]
    new_link = link_hash(receipts[2]["content"])
    assert run(verify, receipts) == broken(
        3, f"prev_receipt_hash {old_link} != recomputed link {new_link} of seq 2")


@BOTH
@pytest.mark.parametrize(("change", "expected"), [
    (lambda c: c.update(prev_receipt_hash="ab" * 32),
     broken(1, "prev_receipt_hash " + "ab" * 32 + " != recomputed link {link0} of seq 0")),
    (lambda c: c.pop("prev_receipt_hash"), broken(1, "non-genesis receipt carries no prev_receipt_hash")),
    (lambda c: c.update(seq=4), broken(4, OUT_OF_ORDER.format(4, 1))),
    (lambda c: c.pop("seq"), broken(1, "non-genesis receipt carries no chain block")),
    (lambda c: c.pop("session_id"), broken(1, "non-genesis receipt carries no chain block")),
    (lambda c: c.update(session_id="other"),
     broken(1, "session_id changed mid-chain: `other` != genesis `sess-1`")),
], ids=["wrong-prev", "no-prev", "wrong-seq", "no-seq", "no-session", "other-session"])
def test_link_rules_at_the_second_receipt(verify, change, expected):
    receipts = actions(3)
    receipts[1] = resealed(receipts[1], change)
    expected = dict(expected, detail=expected["detail"].format(link0=link_hash(receipts[0]["content"])))
    assert run(verify, receipts) == expected


@BOTH
def test_the_receipt_pass_comes_before_the_links(verify):
    receipts = actions(4)
    del receipts[0]["content"]["session_id"]  # a broken genesis ...
    receipts[0] = resealed(receipts[0], lambda c: None)
    receipts[2]["content"]["action"]["workflow"] = "forged"  # ... and a tampered third receipt
    assert run(verify, receipts) == {"kind": "ContentTamper", "seq": 2, "reason": "HashMismatch"}


@BOTH
def test_a_receipt_that_fails_its_own_checks_names_the_verdict(verify):
    receipts = actions(3)
    receipts[1]["signatures"][0]["signature"] = rb.entry(DECIDER, "operator", ACTION_TAG, b"x")["signature"]
    assert run(verify, receipts) == {"kind": "ContentTamper", "seq": 1,
                                     "reason": "InvalidSignature(VerificationFailed)"}
    receipts = actions(3)
    receipts[2]["alg"] = "rot13"
    assert run(verify, receipts) == {"kind": "ContentTamper", "seq": 2, "reason": 'WrongAlgorithm("rot13")'}


def test_the_plain_chain_takes_action_receipts_only():
    receipts = chain("suspended", "approved", "completed")
    assert run(PLAIN, receipts) == {"kind": "WrongChainKind", "seq": 0, "receipt_kind": "Suspended"}
    assert run(SESSION, receipts) == valid(3)
    explicit = chain(link("action", action=action_step(0)["changes"]["action"]), action_step(1))
    assert run(PLAIN, explicit) == valid(2)
    rotation = chain(action_step(0), link("key_rotation", key_rotation=rb.rotation("producer", OPERATOR, DECIDER)))
    assert run(PLAIN, rotation) == {"kind": "WrongChainKind", "seq": 1, "receipt_kind": "KeyRotation"}


# --- The lifecycle rules -------------------------------------------------------------------------

T1 = ("{} is the first receipt for its action spec, but a decision/terminal must follow a `suspended` "
      "(or be a fast `action`/`completed`)")
T2 = "{} is not a legal next step for this action spec"
T3 = "a second `suspended` for an action spec already in flight"
T4 = "`completed` follows `suspended` with no `approved` \u2014 a gated action must be approved before it fires"
T5 = "{} follows `approved`; only `completed` (the fire) is legal"
T6 = "{} follows `escalated`; expected another escalation, an approval, or a deny/expire terminal"
T7 = "{} follows a terminal for the same action spec \u2014 the lifecycle is closed"
T8 = "{} follows a fast `action`; only a single `completed` may follow the fast allow path"


def double(seq, first, second):
    return {"kind": "DoubleTerminal", "seq": seq, "first": first, "second": second}


@pytest.mark.parametrize(("kinds", "expected"), [
    (["suspended", "approved", "completed"], valid(3)),
    (["suspended", "escalated", "escalated", "approved", "completed"], valid(5)),
    (["suspended", "denied"], valid(2)),
    (["suspended", "escalated", "expired"], valid(3)),
    ([None, "completed"], valid(2)),
    (["action", "completed"], valid(2)),
    (["completed"], valid(1)),
    (["suspended", "completed"], illegal(1, T4)),
    (["suspended", "suspended"], illegal(1, T3)),
    (["suspended", None], illegal(1, T2.format("Action"))),
    (["suspended", "denied", "expired"], double(2, "Denied", "Expired")),
    ([None, "completed", "completed"], double(2, "Completed", "Completed")),
    (["suspended", "expired", "completed"], double(2, "Expired", "Completed")),
    (["suspended", "denied", "approved"], illegal(2, T7.format("Approved"))),
    (["completed", "suspended"], illegal(1, T7.format("Suspended"))),
    ([None, None], illegal(1, T8.format("Action"))),
    ([None, "approved"], illegal(1, T8.format("Approved"))),
    (["approved"], illegal(0, T1.format("Approved"))),
    (["escalated"], illegal(0, T1.format("Escalated"))),
    (["suspended", "approved", "denied"], illegal(2, T5.format("Denied"))),
    (["suspended", "approved", "approved"], illegal(2, T5.format("Approved"))),
    (["suspended", "escalated", "completed"], illegal(2, T6.format("Completed"))),
    (["suspended", "escalated", None], illegal(2, T6.format("Action"))),
])
def test_lifecycle_of_one_action_spec(kinds, expected):
    assert run(SESSION, chain(*kinds)) == expected


def test_action_specs_are_independent_and_interleave():
    a, b = action_step(1)["changes"]["action"], action_step(2)["changes"]["action"]
    receipts = chain(link("suspended", action=a), link(None, action=b), link("escalated", action=a),
                     link("completed", action=b), link("approved", action=a), link("completed", action=a))
    assert run(SESSION, receipts) == valid(6)
    # The action-spec hash covers the action alone: times and policy do not split it.
    receipts = chain(link(None), link(None, captured_at="2030-01-01T00:00:00Z", policy=rb.FULL["policy"]))
    assert run(SESSION, receipts) == illegal(1, T8.format("Action"))


def test_key_rotations_take_no_part_in_the_lifecycle():
    receipts = chain("suspended", link("key_rotation", key_rotation=rb.rotation("producer", OPERATOR, DECIDER)),
                     "approved", "completed")
    assert run(SESSION, receipts) == valid(4)


def test_a_suspended_link_without_its_terms_is_refused():
    receipts = chain(link("suspended", suspension=None), "approved", "completed")
    assert "suspension" not in receipts[0]["content"]
    assert run(SESSION, receipts) == illegal(0, "suspended receipt carries no suspension terms")
    # The order of the lifecycle comes first.
    receipts = chain("suspended", link("suspended", suspension=None))
    assert run(SESSION, receipts) == illegal(1, T3)


def test_a_producer_signed_approval_is_a_role_violation():
    receipts = chain("suspended", link("approved", signers=[(OPERATOR, ACTION_TAG, "operator")]), "completed")
    assert run(SESSION, receipts) == {
        "kind": "RoleViolation", "seq": 1, "receipt_kind": "Approved", "required": "Decision",
        "detail": "Approved is decision-signed, but only a producer (operator) signature is present \u2014 "
                  "a customer cannot approve their own pause"}


def test_a_lifecycle_link_without_a_verifying_signature_is_content_tamper():
    receipts = chain("suspended", link("denied", signers=[(DECIDER, rb.SUSPEND_TAG, "decision")]))
    assert run(SESSION, receipts) == {
        "kind": "ContentTamper", "seq": 1,
        "reason": 'Malformed("no signature verifies under the Denied kind\'s required domain")'}


def test_faults_are_reported_by_kind_of_rule_first():
    # An illegal step early and a broken link late: the link wins.
    receipts = chain(None, None, None, None)
    receipts[3] = resealed(receipts[3], lambda c: c.update(prev_receipt_hash="0" * 64))
    assert run(SESSION, receipts)["kind"] == "LinkBroken"
    # A broken link early and a tampered receipt late: the receipt wins.
    receipts = actions(4)
    receipts[1] = resealed(receipts[1], lambda c: c.update(seq=9))
    receipts[3]["content"]["nonce"] = "x"
    assert run(SESSION, receipts) == {"kind": "ContentTamper", "seq": 3, "reason": "HashMismatch"}


# --- Verdict dicts -------------------------------------------------------------------------------


@pytest.mark.parametrize(("receipts", "keys"), [
    (actions(2), ["kind", "length"]),
    ([], ["kind"]),
    (chain(None, None), ["kind", "seq", "detail"]),
    (chain("suspended", "denied", "denied"), ["kind", "seq", "first", "second"]),
    (chain("suspended", link("approved", signers=[(OPERATOR, ACTION_TAG, "o")])),
     ["kind", "seq", "receipt_kind", "required", "detail"]),
])
def test_verdict_keys_come_in_order(receipts, keys):
    assert list(run(SESSION, receipts)) == keys


def test_seq_and_length_are_ints():
    out = run(SESSION, actions(2))
    assert type(out["length"]) is int
    receipts = chain(None, None)
    assert type(run(SESSION, receipts)["seq"]) is int


# --- Bad input never crashes --------------------------------------------------------------------


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.data())
def test_mangled_chains_give_a_verdict_or_a_parse_error(data):
    text = bytearray(compact(chain("suspended", "approved", "completed")))
    for _ in range(data.draw(st.integers(1, 4))):
        i = data.draw(st.integers(0, len(text) - 1))
        text[i] = data.draw(st.sampled_from(b'{}[]",:0123456789abcdef \\x'))
    for verify in (PLAIN, SESSION):
        try:
            out = verify(bytes(text))
        except _core.OzraVerifyError as error:
            assert error.args[0].startswith("parse chain: ")
        else:
            assert out["kind"] in {"Valid", "Empty", "ContentTamper", "LinkBroken", "RoleViolation", "IllegalTransition",
                                   "DoubleTerminal", "WrongChainKind"}
