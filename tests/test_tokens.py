"""verify_approval_token and verify_delegation.

Tokens and envelopes are packed here with struct and signed with PyNaCl over the signed
bytes of their wire layouts, so every success rests on an independent encoder and signer.
"""

import base64
import struct

import nacl.signing
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from ozra import _core

TOKEN_TAG = b"ozra-approval-token/v1\x00"
DELEGATION_TAG = b"ozra-delegation/v1\x00"
L = 2**252 + 27742317777372353535851937790883648493

APPROVER = nacl.signing.SigningKey(bytes(range(32)))
OPERATOR = nacl.signing.SigningKey(bytes(range(1, 33)))
DELEGATE = nacl.signing.SigningKey(bytes(range(2, 34)))
OTHER = nacl.signing.SigningKey(bytes(range(3, 35)))
NONCE = bytes(range(100, 132))
ACTION = b'{"action":"canonical bytes"}'


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


def pub(key: nacl.signing.SigningKey) -> bytes:
    return bytes(key.verify_key)


def token(key=APPROVER, *, nonce=NONCE, expiry=100, decision=1, scope=b"deploy", action=ACTION, scope_len=None,
          signature=None, public_key=None):
    body = nonce + struct.pack(">QBI", expiry, decision, len(scope) if scope_len is None else scope_len) + scope
    sig = key.sign(TOKEN_TAG + body + action).signature if signature is None else signature
    return body + sig + (pub(key) if public_key is None else public_key)


def verify(tok, *, action=ACTION, now=100, seen=(), scope="deploy", decision="approved", keys=None):
    return _core.verify_approval_token(tok, action, now, list(seen), scope, decision,
                                       [b64(pub(APPROVER))] if keys is None else keys)


# ---- approval tokens ----


def test_token_verifies_and_returns_its_fields():
    result = verify(token(), keys=["x", b64(pub(APPROVER))])
    assert list(result.items()) == [
        ("nonce", NONCE),
        ("expiry_unix_secs", 100),
        ("decision", "approved"),
        ("scope", "deploy"),
        ("approver_public_key", b64(pub(APPROVER))),
    ]
    # Nothing is kept: the same token verifies again with the same seen nonces.
    assert verify(token(), seen=[bytes(32)]) == result


def test_reject_token_and_empty_scope():
    assert verify(token(decision=2), decision="rejected")["decision"] == "rejected"
    shortest = token(scope=b"")
    assert len(shortest) == 141
    assert verify(shortest, scope="")["scope"] == ""
    big = token(expiry=2**64 - 1, scope="ñ".encode() * 300)
    assert verify(big, now=2**64 - 1, scope="ñ" * 300)["expiry_unix_secs"] == 2**64 - 1


E = _core
TOKEN_REFUSALS = [
    # Each case fails at its own check and also at every later one it can, so the order shows.
    ("short", lambda: token()[:140], {}, E.OzraApprovalTokenMalformed, "malformed: token too short"),
    ("decision-0-truncated", lambda: token(decision=0, scope_len=9)[:141], {},
     E.OzraApprovalTokenInvalidDecision, "invalid decision tag 0x00 (expected 0x01=approve, 0x02=reject)"),
    ("decision-ff", lambda: token(decision=255), {}, E.OzraApprovalTokenInvalidDecision,
     "invalid decision tag 0xff (expected 0x01=approve, 0x02=reject)"),
    ("scope-len-1", lambda: token(scope=b"", scope_len=1), {}, E.OzraApprovalTokenMalformed,
     "malformed: token truncated after scope_len"),
    ("scope-len-huge", lambda: token(scope=b"", scope_len=2**32 - 1), {}, E.OzraApprovalTokenMalformed,
     "malformed: token truncated after scope_len"),
    ("scope-not-utf8", lambda: token(scope=b"a\xffb"), {"keys": []}, E.OzraApprovalTokenMalformed,
     "malformed: scope is not valid UTF-8"),
    ("scope-surrogate", lambda: token(scope=b"\xed\xa0\x80"), {}, E.OzraApprovalTokenMalformed,
     "malformed: scope is not valid UTF-8"),
    ("trailing-byte", lambda: token(scope=b"") + b"\x00", {"keys": []}, E.OzraApprovalTokenMalformed,
     "malformed: trailing bytes after pubkey"),
    ("unregistered-empty", lambda: token(action=b"other", expiry=1), {"keys": []},
     E.OzraApprovalTokenUnregisteredKey, "approver public key is not registered"),
    ("unregistered-unpadded", lambda: token(), {"keys": [b64(pub(APPROVER)).rstrip("=")]},
     E.OzraApprovalTokenUnregisteredKey, "approver public key is not registered"),
    ("unregistered-blank", lambda: token(), {"keys": [b64(pub(APPROVER)) + " "]},
     E.OzraApprovalTokenUnregisteredKey, "approver public key is not registered"),
    ("other-action", lambda: token(action=b"other", expiry=1), {"seen": [NONCE]},
     E.OzraApprovalTokenInvalidSignature, "approval token signature invalid"),
    ("key-not-signer", lambda: token(public_key=pub(OTHER)), {"keys": [b64(pub(OTHER))]},
     E.OzraApprovalTokenInvalidSignature, "approval token signature invalid"),
    ("expired-and-replayed", lambda: token(), {"now": 101, "seen": [NONCE], "scope": "x"},
     E.OzraApprovalTokenExpired, "expired (expiry=100, now=101)"),
    ("replayed-out-of-scope", lambda: token(), {"seen": [bytes(32), NONCE, NONCE], "scope": "x"},
     E.OzraApprovalTokenReplayedNonce, "approval token nonce has been replayed"),
    ("out-of-scope-blank", lambda: token(decision=2), {"scope": "deploy "}, E.OzraApprovalTokenOutOfScope,
     "scope `deploy` does not exactly match required `deploy `"),
    ("out-of-scope-case", lambda: token(), {"scope": "Deploy"}, E.OzraApprovalTokenOutOfScope,
     "scope `deploy` does not exactly match required `Deploy`"),
    ("out-of-decision", lambda: token(decision=2), {}, E.OzraApprovalTokenOutOfDecision,
     "token decision `rejected` does not match required `approved`"),
    ("out-of-decision-approve", lambda: token(), {"decision": "rejected"}, E.OzraApprovalTokenOutOfDecision,
     "token decision `approved` does not match required `rejected`"),
]


def refusals(table):
    """Parametrizes a test over (id, make, kwargs, class, message) rows."""
    return pytest.mark.parametrize("make, kwargs, cls, message", [c[1:] for c in table], ids=[c[0] for c in table])


def assert_refused(call, cls, message):
    with pytest.raises(cls) as info:
        call()
    assert type(info.value) is cls
    assert info.value.args == (message,)


@refusals(TOKEN_REFUSALS)
def test_token_refusals_in_check_order(make, kwargs, cls, message):
    assert_refused(lambda: verify(make(), **kwargs), cls, message)


def test_token_error_classes():
    assert issubclass(E.OzraApprovalTokenInvalidDecision, E.OzraApprovalTokenMalformed)
    for cls in (E.OzraApprovalTokenExpired, E.OzraApprovalTokenReplayedNonce, E.OzraApprovalTokenOutOfScope,
                E.OzraApprovalTokenUnregisteredKey, E.OzraApprovalTokenInvalidSignature,
                E.OzraApprovalTokenMalformed, E.OzraApprovalTokenOutOfDecision):
        assert cls.__bases__ == (E.OzraApprovalTokenError,)


def test_token_signature_that_is_not_canonical_is_invalid():
    good = token()
    sig = good[-96:-32]
    s = int.from_bytes(sig[32:], "little") + L
    forged = token(signature=sig[:32] + s.to_bytes(32, "little"))
    with pytest.raises(E.OzraApprovalTokenInvalidSignature):
        verify(forged)
    # A registered key that is no curve point is still a signature failure.
    off_curve = token(public_key=b"\x02" + bytes(31))
    with pytest.raises(E.OzraApprovalTokenInvalidSignature):
        verify(off_curve, keys=[b64(b"\x02" + bytes(31))])


def test_token_expiry_is_inclusive():
    assert verify(token(expiry=100), now=100)["expiry_unix_secs"] == 100
    assert verify(token(expiry=100), now=0)["expiry_unix_secs"] == 100


@pytest.mark.parametrize("decision, shown", [
    ("Approved", '"Approved"'),
    ("", '""'),
    ('a"b\\c\n\x01é', '"a\\"b\\\\c\\n\\u{1}é"'),
])
def test_required_decision_is_checked_first(decision, shown):
    assert_refused(lambda: verify(b"", seen=[b"short"], decision=decision), ValueError,
                   "required_decision must be 'approved' or 'rejected', got " + shown)


@pytest.mark.parametrize("bad", [31, 33, 0])
def test_seen_nonce_of_wrong_size_before_the_token(bad):
    assert_refused(lambda: verify(b"malformed", seen=[NONCE, bytes(bad)]), E.OzraApprovalTokenError,
                   "each seen_nonce must be exactly 32 bytes")


def test_token_arguments_are_type_checked():
    with pytest.raises(TypeError, match="argument 'seen_nonces'"):
        verify(token(), seen=["text"])
    with pytest.raises(OverflowError):
        verify(token(), now=2**64)


@settings(max_examples=300, deadline=None)
@given(st.binary(max_size=400), st.integers(min_value=0, max_value=400))
def test_any_bytes_give_a_token_error(data, cut):
    # Arbitrary bytes, and cuts and splices of a valid token, never crash or over-read.
    for candidate in (data, token()[:cut] + data, token(scope=data[:8].hex().encode())[:cut]):
        try:
            verify(candidate)
        except E.OzraApprovalTokenError:
            pass


# ---- delegations ----

ACTION_HASH = bytes(range(200, 232))


def envelope(key=OPERATOR, *, version=1, action_hash=ACTION_HASH, nonce=NONCE, expiry=200, not_before=100,
             authorized=None, sub=b"ops-oncall", scope=b"deploy", sub_len=None, scope_len=None, operator=None,
             tamper=None):
    body = (bytes([version]) + action_hash + nonce + struct.pack(">QQ", expiry, not_before)
            + (pub(DELEGATE) if authorized is None else authorized)
            + struct.pack(">I", len(sub) if sub_len is None else sub_len) + sub
            + struct.pack(">I", len(scope) if scope_len is None else scope_len) + scope)
    sig = key.sign(DELEGATION_TAG + body).signature
    if tamper is not None:
        body = tamper(body)
    return body + sig + (pub(key) if operator is None else operator)


def cosign(key=DELEGATE, **kwargs):
    kwargs = {"expiry": 300, "action": ACTION_HASH, **kwargs}
    return token(key, **kwargs)


def delegate(wire, *, operator_key=None, action_hash=ACTION_HASH, tok=None, scope="deploy", decision="approved",
             now=150):
    return _core.verify_delegation(wire, pub(OPERATOR) if operator_key is None else operator_key, action_hash,
                                   cosign() if tok is None else tok, scope, decision, now)


def test_delegation_verifies_and_returns_its_fields():
    result = delegate(envelope())
    assert list(result.items()) == [
        ("authorized_key", pub(DELEGATE)),
        ("sub", "ops-oncall"),
        ("scope", "deploy"),
        ("expiry_unix_secs", 200),
        ("not_before_unix_secs", 100),
    ]
    assert delegate(envelope()) == result
    shortest = envelope(sub=b"", scope=b"")
    assert len(shortest) == 217
    assert delegate(shortest, scope="", tok=cosign(scope=b""))["sub"] == ""


def test_delegation_window_is_half_open():
    assert delegate(envelope(), now=100)["not_before_unix_secs"] == 100
    assert delegate(envelope(), now=199)["expiry_unix_secs"] == 200


COSIGN = "human co-sign (approval token) failed: "
DELEGATION_REFUSALS = [
    ("short", lambda: envelope()[:216], {}, E.OzraDelegationMalformed, "malformed: envelope too short"),
    ("short-bad-version", lambda: envelope(version=9)[:216], {}, E.OzraDelegationMalformed,
     "malformed: envelope too short"),
    ("version-2", lambda: envelope(version=2, sub=b"", scope=b"", sub_len=5), {},
     E.OzraDelegationUnsupportedVersion, "unsupported version 2 (expected 1)"),
    ("version-0", lambda: envelope(version=0), {}, E.OzraDelegationUnsupportedVersion,
     "unsupported version 0 (expected 1)"),
    ("sub-len-1", lambda: envelope(sub=b"", scope=b"", sub_len=1), {}, E.OzraDelegationMalformed,
     "malformed: envelope truncated after sub_len"),
    ("sub-len-huge", lambda: envelope(sub_len=2**32 - 1), {}, E.OzraDelegationMalformed,
     "malformed: envelope truncated after sub_len"),
    ("sub-not-utf8", lambda: envelope(sub=b"\xc3"), {}, E.OzraDelegationMalformed,
     "malformed: sub is not valid UTF-8"),
    ("scope-len-1", lambda: envelope(sub=b"", scope=b"", scope_len=1), {}, E.OzraDelegationMalformed,
     "malformed: envelope truncated after scope_len"),
    ("scope-len-huge", lambda: envelope(scope_len=2**32 - 1), {}, E.OzraDelegationMalformed,
     "malformed: envelope truncated after scope_len"),
    ("scope-not-utf8", lambda: envelope(scope=b"\x80"), {}, E.OzraDelegationMalformed,
     "malformed: scope is not valid UTF-8"),
    ("trailing-byte", lambda: envelope() + b"\x00", {}, E.OzraDelegationMalformed,
     "malformed: trailing bytes after operator_pubkey"),
    ("other-operator", lambda: envelope(OTHER), {}, E.OzraDelegationOperatorKeyMismatch,
     "delegation operator key does not match the registered operator key"),
    ("tampered", lambda: envelope(tamper=lambda b: b[:-1] + b"X", authorized=pub(OPERATOR)), {},
     E.OzraDelegationInvalidSignature, "delegation envelope signature invalid"),
    ("self-delegation", lambda: envelope(authorized=pub(OPERATOR), action_hash=bytes(32), scope=b"x"), {},
     E.OzraDelegationSelfDelegation, "delegation authorizes the operator's own key (self-delegation)"),
    ("action-hash", lambda: envelope(action_hash=bytes(32), scope=b"x"), {}, E.OzraDelegationActionHashMismatch,
     "delegation envelope action_hash does not match the requested action"),
    ("scope", lambda: envelope(scope=b"deploy", expiry=1), {"scope": "deploy "}, E.OzraDelegationScopeMismatch,
     "delegation envelope scope `deploy` does not match required scope `deploy `"),
    ("not-yet-valid", lambda: envelope(), {"now": 99, "tok": b""}, E.OzraDelegationNotYetValid,
     "not yet valid (not_before=100, now=99)"),
    ("expired", lambda: envelope(), {"now": 200, "tok": b""}, E.OzraDelegationExpired,
     "expired (expiry=200, now=200)"),
    ("never-good", lambda: envelope(not_before=200, expiry=200), {"now": 200}, E.OzraDelegationExpired,
     "expired (expiry=200, now=200)"),
    ("cosign-by-operator", lambda: envelope(), {"tok": cosign(OPERATOR)}, E.OzraDelegationCoSign,
     COSIGN + "approver public key is not registered"),
    ("cosign-expired", lambda: envelope(), {"tok": cosign(expiry=150), "now": 151}, E.OzraDelegationCoSign,
     COSIGN + "approval token has expired (expiry 150, now 151)"),
    ("cosign-over-hex", lambda: envelope(), {"tok": cosign(action=ACTION_HASH.hex().encode())},
     E.OzraDelegationCoSign, COSIGN + "approval token signature invalid"),
    ("cosign-reject", lambda: envelope(), {"tok": cosign(decision=2)}, E.OzraDelegationCoSign,
     COSIGN + "approval token decision `rejected` does not match required decision `approved`"),
    ("cosign-scope", lambda: envelope(), {"tok": cosign(scope=b"other")}, E.OzraDelegationCoSign,
     COSIGN + "approval token scope `other` does not exactly match required scope `deploy`"),
    ("cosign-decision-3", lambda: envelope(), {"tok": cosign(decision=3)}, E.OzraDelegationCoSign,
     COSIGN + "approval token decision tag 0x03 is not a valid decision (0x01=approve, 0x02=reject)"),
    ("cosign-malformed", lambda: envelope(), {"tok": b""}, E.OzraDelegationCoSign,
     COSIGN + "approval token is malformed: token too short"),
]


@refusals(DELEGATION_REFUSALS)
def test_delegation_refusals_in_check_order(make, kwargs, cls, message):
    assert_refused(lambda: delegate(make(), **kwargs), cls, message)


def test_delegation_error_classes():
    root = E.OzraDelegationError
    assert root.__bases__ == (E.OzraError,)
    for cls in (E.OzraDelegationMalformed, E.OzraDelegationUnsupportedVersion, E.OzraDelegationOperatorKeyMismatch,
                E.OzraDelegationInvalidSignature, E.OzraDelegationActionHashMismatch, E.OzraDelegationScopeMismatch,
                E.OzraDelegationSelfDelegation, E.OzraDelegationNotYetValid, E.OzraDelegationExpired,
                E.OzraDelegationCoSign):
        assert cls.__bases__ == (root,)
    assert not issubclass(E.OzraDelegationCoSign, E.OzraApprovalTokenError)


@pytest.mark.parametrize("kwargs, message", [
    ({"operator_key": pub(OPERATOR)[:31]}, "registered_operator_key must be exactly 32 bytes"),
    ({"operator_key": b""}, "registered_operator_key must be exactly 32 bytes"),
    ({"action_hash": ACTION_HASH + b"\x00"}, "action_hash must be exactly 32 bytes"),
    ({"operator_key": bytes(33), "action_hash": b""}, "registered_operator_key must be exactly 32 bytes"),
])
def test_delegation_argument_sizes_before_the_wire(kwargs, message):
    assert_refused(lambda: delegate(b"", **kwargs), E.OzraDelegationError, message)


def test_delegation_decision_is_checked_before_sizes():
    with pytest.raises(ValueError) as info:
        delegate(b"", operator_key=b"", decision="approve")
    assert info.value.args == ("required_decision must be 'approved' or 'rejected', got \"approve\"",)


@settings(max_examples=300, deadline=None)
@given(st.binary(max_size=400), st.integers(min_value=0, max_value=400))
def test_any_bytes_give_a_delegation_error(data, cut):
    for candidate in (data, envelope()[:cut] + data):
        try:
            delegate(candidate)
        except E.OzraDelegationError:
            pass
