"""Session chains with key rotation (verify_session_chain_with_rotation) and the kind-aware
check of one receipt (verify_lifecycle_receipt).

Chains come from receipt_builder (struct, blake3, rfc8785, PyNaCl), never from the module.
"""

import nacl.signing
import pytest

import receipt_builder as rb
from ozra import _core
from receipt_builder import (
    ACTION_TAG,
    APPROVER,
    DECIDER,
    DECISION_TAG,
    OPERATOR,
    SUSPEND_TAG,
    action_step,
    chain,
    compact,
    link,
    pub,
    rotation,
)

NEW_PRODUCER = nacl.signing.SigningKey(b"\x05" * 32)
NEW_DECIDER = nacl.signing.SigningKey(b"\x06" * 32)
THIRD_PRODUCER = nacl.signing.SigningKey(b"\x07" * 32)


def verify(receipts, producer_root=OPERATOR, decision_root=None):
    roots = [r if r is None or isinstance(r, str) else pub(r) for r in (producer_root, decision_root)]
    return _core.verify_session_chain_with_rotation(compact(receipts), *roots)


def valid(n):
    return {"kind": "Valid", "length": n}


def not_valid(seq, role, detail):
    return {"kind": "KeyNotValidAtPosition", "seq": seq, "role": role, "detail": detail}


def signed_by(seq, role, signer, expected):
    return not_valid(seq, role, f"{role} receipt at seq {seq} is signed by a key that is not the one valid for its "
                                f"role at this position (signed by `{pub(signer)}`, expected `{pub(expected)}`) "
                                "\u2014 a foreign or since-rotated key")


def no_key(seq, role):
    return not_valid(seq, role, f"no {role} key is valid at seq {seq} (the registry root has no key for this role, "
                                "or every key for it was already retired)")


def producer(key, tag=ACTION_TAG):
    return [(key, tag, "operator")]


def decider(key):
    return [(key, DECISION_TAG, "decision")]


def lifecycle_steps(n0, producer_key=OPERATOR, decision_key=DECIDER):
    """suspended, approved, completed of one new action spec."""
    action = action_step(n0)["changes"]["action"]
    return [link("suspended", signers=producer(producer_key, SUSPEND_TAG), action=action),
            link("approved", signers=decider(decision_key), action=action),
            link("completed", signers=producer(producer_key), action=action)]


# --- Roots ---------------------------------------------------------------------------------------


def test_operator_chain_under_its_own_root():
    receipts = chain(*(action_step(i) for i in range(4)))
    assert verify(receipts) == valid(4)
    assert verify(receipts, producer_root=APPROVER) == signed_by(0, "Producer", OPERATOR, APPROVER)
    assert _core.verify_session_chain_with_rotation(chain_json=compact(receipts), producer_root=pub(OPERATOR),
                                                    decision_root=None) == valid(4)


def test_a_root_is_compared_as_written():
    receipts = chain(action_step(0))
    unpadded = pub(OPERATOR).rstrip("=")
    out = verify(receipts, producer_root=unpadded)
    assert out["kind"] == "KeyNotValidAtPosition" and f"expected `{unpadded}`" in out["detail"]


def test_a_decision_needs_a_decision_root():
    receipts = chain(*lifecycle_steps(0))
    assert verify(receipts) == no_key(1, "Decision")
    assert verify(receipts, decision_root=DECIDER) == valid(3)
    assert verify(receipts, decision_root=APPROVER) == signed_by(1, "Decision", DECIDER, APPROVER)


def test_session_chain_verdicts_come_before_any_key():
    receipts = chain(*lifecycle_steps(0))
    receipts[2]["content"]["prev_receipt_hash"] = "0" * 64
    receipts[2] = rb.signed_link(receipts[2]["content"], producer(OPERATOR))
    assert verify(receipts, producer_root=APPROVER)["kind"] == "LinkBroken"
    assert verify([]) == {"kind": "Empty"}


# --- Rotation ------------------------------------------------------------------------------------


def producer_rotation_chain(rotation_signer=OPERATOR, outgoing=OPERATOR, after=NEW_PRODUCER):
    """Actions at 0 and 1, a producer rotation to NEW_PRODUCER at 2, actions at 3 and 4
    signed by `after`."""
    return chain(action_step(0), action_step(1),
                 link("key_rotation", signers=producer(rotation_signer),
                      key_rotation=rotation("producer", outgoing, NEW_PRODUCER)),
                 link(None, signers=producer(after), action=action_step(3)["changes"]["action"]),
                 link(None, signers=producer(after), action=action_step(4)["changes"]["action"]))


def test_a_producer_rotation_hands_over_at_the_next_position():
    assert verify(producer_rotation_chain()) == valid(5)


@pytest.mark.parametrize(("receipts", "expected"), [
    (producer_rotation_chain(after=OPERATOR), signed_by(3, "Producer", OPERATOR, NEW_PRODUCER)),
    (producer_rotation_chain(rotation_signer=APPROVER, outgoing=APPROVER),
     signed_by(2, "Producer", APPROVER, OPERATOR)),
    (producer_rotation_chain(outgoing=APPROVER),
     not_valid(2, "Producer", f"key_rotation at seq 2 names outgoing key `{pub(APPROVER)}` but is signed by "
                              f"`{pub(OPERATOR)}` \u2014 the retiring key must authorize its own replacement")),
], ids=["retired-key-after-rotation", "rotation-by-wrong-key", "outgoing-is-not-the-signer"])
def test_rotation_faults(receipts, expected):
    assert verify(receipts) == expected


def test_a_rotation_without_payload():
    receipts = chain(action_step(0), link("key_rotation", signers=producer(OPERATOR)))
    assert _core.verify_session_chain(compact(receipts)) == valid(2)
    assert verify(receipts) == not_valid(1, "Producer", "key_rotation receipt carries no key_rotation payload")


def test_approver_entries_are_not_the_producer():
    # An L1 action receipt with its approver's entry listed first: the producer is still
    # the operator, the only entry that verifies under the action tag.
    l1 = link(None, trust_level="L1", action=action_step(1)["changes"]["action"],
              signers=[(APPROVER, rb.APPROVAL_TAG, "approver"), (OPERATOR, ACTION_TAG, "operator")])
    assert verify(chain(action_step(0), l1)) == valid(2)


def quorum_step(n, threshold, roster, signers):
    """A k-of-n quorum action receipt with its own action spec: (threshold, roster, signers)."""
    return ("quorum", n, threshold, roster, signers)


def quorum_chain(*steps, operator=OPERATOR, session_id="sess-1", after=()):
    """rb.chain, where a quorum_step is a quorum receipt its operator signs over the quorum base;
    after the receipts `after` (of their session) when given."""
    receipts = list(after)
    if receipts:
        session_id = receipts[0]["content"]["session_id"]
    for seq, step in enumerate(steps, start=len(receipts)):
        fields = {"session_id": session_id, "seq": seq}
        if receipts:
            fields["prev_receipt_hash"] = rb.link_hash(receipts[-1]["content"])
        if isinstance(step, tuple):
            _, n, threshold, roster, signers = step
            records = sorted((rb.record(k) for k in signers), key=lambda r: r["approver_identity"].encode())
            content = rb.quorum_content(threshold, sorted((pub(k) for k in roster), key=str.encode), records,
                                        action=action_step(n)["changes"]["action"], **fields)
            receipts.append(rb.quorum_receipt(content, [(k, rb.record(k)) for k in signers], operator=operator))
        else:
            receipts.append(rb.signed_link(rb.content(rb.MINIMAL, **fields, **step["changes"]), step["signers"]))
    return receipts


QUORUMS = {
    "2-of-2": (2, [rb.APPROVER, rb.APPROVER_2], [rb.APPROVER, rb.APPROVER_2]),
    "2-of-3": (2, [rb.APPROVER, rb.APPROVER_2, rb.APPROVER_3], [rb.APPROVER_3, rb.APPROVER]),
}


@pytest.mark.parametrize("quorum", list(QUORUMS))
def test_a_quorum_receipt_is_signed_by_its_producer_over_the_quorum_base(quorum):
    threshold, roster, signers = QUORUMS[quorum]
    alone = quorum_chain(quorum_step(0, threshold, roster, signers))
    assert _core.verify_action_receipt(compact(alone[0]))["kind"] == "Valid"
    assert verify(alone) == valid(1)
    assert verify(alone, producer_root=NEW_PRODUCER) == signed_by(0, "Producer", OPERATOR, NEW_PRODUCER)
    session = quorum_chain(quorum_step(0, threshold, roster, signers), *lifecycle_steps(1),
                           quorum_step(4, threshold, roster, signers))
    assert _core.verify_session_chain(compact(session)) == valid(5)
    assert verify(session, decision_root=DECIDER) == valid(5)
    assert verify(session, producer_root=APPROVER, decision_root=DECIDER) == signed_by(0, "Producer", OPERATOR,
                                                                                        APPROVER)
    # A quorum receipt whose operator is not the key valid at its position is refused there.
    stranger = quorum_chain(quorum_step(0, threshold, roster, signers), operator=NEW_PRODUCER)
    assert verify(stranger) == signed_by(0, "Producer", NEW_PRODUCER, OPERATOR)
    # After a producer rotation, the incoming key's quorum receipt holds and the retired one's does not.
    handover = link("key_rotation", signers=producer(OPERATOR), key_rotation=rotation("producer", OPERATOR, NEW_PRODUCER))
    rotated = quorum_chain(action_step(0), handover, quorum_step(2, threshold, roster, signers))
    assert verify(rotated) == signed_by(2, "Producer", OPERATOR, NEW_PRODUCER)
    rotated = quorum_chain(action_step(0), handover, quorum_step(2, threshold, roster, signers), operator=NEW_PRODUCER)
    assert verify(rotated) == valid(3)


def test_a_decision_rotation_moves_decisions_only():
    handover = link("key_rotation", signers=decider(DECIDER), key_rotation=rotation("decision", DECIDER, NEW_DECIDER))
    receipts = chain(*lifecycle_steps(0), handover, *lifecycle_steps(1, decision_key=NEW_DECIDER))
    assert verify(receipts, decision_root=DECIDER) == valid(7)
    # The retired decision key may not decide after the rotation.
    stale = chain(*lifecycle_steps(0), handover, *lifecycle_steps(1))
    assert verify(stale, decision_root=DECIDER) == signed_by(5, "Decision", DECIDER, NEW_DECIDER)
    # Without a decision root nothing decides, and nothing can rotate the decision key.
    assert verify(receipts) == no_key(1, "Decision")


def test_both_roles_rotate_and_rotate_again():
    receipts = chain(
        *lifecycle_steps(0),
        link("key_rotation", signers=producer(OPERATOR), key_rotation=rotation("producer", OPERATOR, NEW_PRODUCER)),
        link("key_rotation", signers=decider(DECIDER), key_rotation=rotation("decision", DECIDER, NEW_DECIDER)),
        *lifecycle_steps(1, producer_key=NEW_PRODUCER, decision_key=NEW_DECIDER),
        link("key_rotation", signers=producer(NEW_PRODUCER),
             key_rotation=rotation("producer", NEW_PRODUCER, THIRD_PRODUCER)),
        *lifecycle_steps(2, producer_key=THIRD_PRODUCER, decision_key=NEW_DECIDER),
    )
    assert verify(receipts, decision_root=DECIDER) == valid(len(receipts))
    # The second producer rotation must be signed by the key it retires, not by the root.
    receipts[8] = rb.signed_link(receipts[8]["content"], producer(OPERATOR))
    assert verify(receipts, decision_root=DECIDER) == signed_by(8, "Producer", OPERATOR, NEW_PRODUCER)


def test_the_signer_is_the_first_entry_that_verifies():
    # An entry that does not verify under the action tag is passed over ...
    receipts = chain(link("completed", signers=[(APPROVER, SUSPEND_TAG, "x")] + producer(OPERATOR)))
    assert verify(receipts) == valid(1)
    # ... one that does is the signer, whatever follows it.
    receipts = chain(link("completed", signers=producer(APPROVER) + producer(OPERATOR)))
    assert verify(receipts) == signed_by(0, "Producer", APPROVER, OPERATOR)


# --- One key in both roles ----------------------------------------------------------------------

ROLES_APART = " \u2014 no key may hold the operator's role and a decider's or approver's role in one session"


def both_roles(seq, key, operator, decider):
    """KeyInBothRoles at `seq`: how the chain made `key` the operator's, and a decider's or an approver's."""
    return {"kind": "KeyInBothRoles", "seq": seq, "key": pub(key), "detail": f"{operator} and {decider}{ROLES_APART}"}


def rotate(role, outgoing, incoming):
    signers = producer(outgoing) if role == "producer" else decider(outgoing)
    return link("key_rotation", signers=signers, key_rotation=rotation(role, outgoing, incoming))


def decided(kind, n, key):
    return link(kind, signers=decider(key), action=action_step(n)["changes"]["action"])


def parked(n, key=OPERATOR):
    return link("suspended", signers=producer(key, SUSPEND_TAG), action=action_step(n)["changes"]["action"])


def cosigned(n, approver, operator=OPERATOR):
    """An L1 action receipt its operator signed and `approver` co-signed."""
    return link(None, trust_level="L1", action=action_step(n)["changes"]["action"],
                signers=[(operator, ACTION_TAG, "operator"), (approver, rb.APPROVAL_TAG, "approver")])


# (steps, roots, verdict): each chain fails at the first link where one key is known in both roles.
BOTH_ROLES = {
    "roots equal, no decision": ([action_step(0), *lifecycle_steps(1, decision_key=NEW_DECIDER)[:1]],
                                 (OPERATOR, OPERATOR), valid(2)),
    "roots equal, the root denies": ([parked(0), decided("denied", 0, OPERATOR)], (OPERATOR, OPERATOR),
                                     both_roles(1, OPERATOR, "the producer root", "the signer of the Denied decision at seq 1")),
    "roots equal, the root rotates the decision key": (
        [action_step(0), rotate("decision", OPERATOR, DECIDER)], (OPERATOR, OPERATOR),
        both_roles(1, OPERATOR, "the producer root", "the signer of the decision key rotation at seq 1")),
    "a key rotated out and back in escalates": (
        [rotate("producer", OPERATOR, NEW_PRODUCER), rotate("producer", NEW_PRODUCER, OPERATOR),
         rotate("decision", DECIDER, NEW_PRODUCER), parked(3), decided("escalated", 3, NEW_PRODUCER)],
        (OPERATOR, DECIDER),
        both_roles(4, NEW_PRODUCER, "the producer key rotated in at seq 0", "the signer of the Escalated decision at seq 4")),
    "an approver later rotated in as operator": (
        [cosigned(0, NEW_PRODUCER), action_step(1), rotate("producer", OPERATOR, NEW_PRODUCER)], (OPERATOR, None),
        both_roles(2, NEW_PRODUCER, "the producer key rotated in at seq 2", "an approver co-signing the action at seq 0")),
    "the first of two such keys": (
        [parked(0), decided("approved", 0, DECIDER), rotate("producer", OPERATOR, DECIDER),
         cosigned(3, OPERATOR, operator=DECIDER)], (OPERATOR, DECIDER),
        both_roles(2, DECIDER, "the producer key rotated in at seq 2", "the signer of the Approved decision at seq 1")),
    # Where the key rules already refuse the link, that verdict stands.
    "the operator root decides in place of the decision key": (
        [parked(0), decided("expired", 0, OPERATOR)], (OPERATOR, DECIDER), signed_by(1, "Decision", OPERATOR, DECIDER)),
    "a stranger approves after a rotation": (
        [rotate("producer", OPERATOR, NEW_PRODUCER), cosigned(1, APPROVER, operator=NEW_PRODUCER)], (OPERATOR, None),
        valid(2)),
}


@pytest.mark.parametrize("case", list(BOTH_ROLES))
def test_one_key_in_both_roles(case):
    steps, roots, expected = BOTH_ROLES[case]
    receipts = quorum_chain(*steps)
    assert _core.verify_session_chain(compact(receipts)) == valid(len(receipts))
    assert verify(receipts, *roots) == expected


# --- verify_lifecycle_receipt --------------------------------------------------------------------

NO_TIME = {"time_status": "NoTrustedTime"}


@pytest.mark.parametrize("receipt", [
    chain(*lifecycle_steps(0))[1],
    chain(*lifecycle_steps(0))[0],
    rb.action_receipt(rb.content(rb.MINIMAL, trust_level="L1"), [APPROVER]),
    rb.action_receipt(rb.MINIMAL),
], ids=["approved", "suspended", "L1-action", "L0-action"])
def test_a_valid_receipt_of_any_kind_is_just_valid(receipt):
    assert _core.verify_lifecycle_receipt(compact(receipt)) == {"kind": "Valid"}


def test_lifecycle_receipt_failures():
    receipt = rb.action_receipt(rb.MINIMAL, alg="other")
    out = _core.verify_lifecycle_receipt(compact(receipt))
    assert out == {"kind": "WrongAlgorithm", "detail": "other", **NO_TIME}

    approved = rb.signed_link(rb.content(rb.MINIMAL, kind="approved", seq=4), producer(OPERATOR))
    assert _core.verify_lifecycle_receipt(compact(approved)) == {
        "kind": "RoleViolation", "seq": 4, "receipt_kind": "Approved", "required": "Decision",
        "detail": "Approved is decision-signed, but only a producer (operator) signature is present \u2014 "
                  "a customer cannot approve their own pause"}

    approved["content"]["captured_at"] = "2030-01-01T00:00:00Z"
    assert _core.verify_lifecycle_receipt(compact(approved)) == {"kind": "HashMismatch", **NO_TIME}

    out = _core.verify_lifecycle_receipt(b"not json")
    assert out["kind"] == "Malformed" and out["time_status"] == "NoTrustedTime"
    assert out["detail"].startswith("input is not a well-formed action receipt: ")
    assert list(out) == ["kind", "detail", "time_status"]

    with pytest.raises(TypeError, match="receipt_json"):
        _core.verify_lifecycle_receipt("{}")


@pytest.mark.parametrize(("args", "name"), [
    (("[]", pub(OPERATOR)), "chain_json"),
    ((b"[]", rb.pub(OPERATOR).encode()), "producer_root"),
    ((b"[]", pub(OPERATOR), b"root"), "decision_root"),
])
def test_rotation_arguments_are_type_checked_before_reading(args, name):
    with pytest.raises(TypeError, match=name):
        _core.verify_session_chain_with_rotation(*args)
    with pytest.raises(_core.OzraVerifyError, match="^parse chain: "):
        _core.verify_session_chain_with_rotation(b"[", pub(OPERATOR), None)
