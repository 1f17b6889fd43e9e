"""verify_commitment and commitment_envelope_canonical_bytes.

Envelopes are signed here with PyNaCl over the commitment tag and the canonical bytes that
the rfc8785 package computes, so every Valid verdict rests on an independent signer and
canonicalizer; fingerprints come from the blake3 package.
"""

import base64
import json
import os

import blake3
import nacl.signing
import pytest
import rfc8785
from hypothesis import given, settings
from hypothesis import strategies as st

from ozra import _core

TAG = b"ozra-commitment/v1\x00"
PREFIX = "parse CommitmentEnvelope: "
P = 2**255 - 19
D = (-121665 * pow(121666, P - 2, P)) % P

FIELDS = [
    "action_hash",
    "chain_prev",
    "chain_head",
    "session_id",
    "seq",
    "primitive",
    "coarse_verb",
    "taxonomy_hash",
    "resource_class",
    "trust_level",
    "decision",
    "occurred_at",
]

FULL = {
    "action_hash": "a1" * 32,
    "chain_prev": "b2" * 32,
    "chain_head": "c3" * 32,
    "session_id": "sess-1",
    "seq": 0,
    "primitive": "move-value",
    "coarse_verb": "payment",
    "taxonomy_hash": "d4" * 32,
    "resource_class": "payment_endpoint",
    "trust_level": "L1",
    "decision": "allow",
    "occurred_at": "2025-01-02T03:04:05Z",
}

REQUIRED_ONLY = {k: v for k, v in FULL.items() if k in ("action_hash", "chain_head", "primitive", "coarse_verb",
                                                        "trust_level", "decision", "occurred_at")}


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


@pytest.fixture(scope="module")
def signer():
    return nacl.signing.SigningKey(bytes(range(1, 33)))


def pub(signer) -> str:
    return b64(bytes(signer.verify_key))


def fpr(signer) -> str:
    return blake3.blake3(bytes(signer.verify_key)).hexdigest()


def canonical(envelope: dict) -> bytes:
    # Every number is written as its nearest double; the rfc8785 package wants large
    # integers given as floats for that.
    values = {k: float(v) if isinstance(v, int) and v >= 2**53 else v for k, v in envelope.items() if v is not None}
    return rfc8785.dumps(values)


def sign(signer, envelope: dict, tag: bytes = TAG) -> str:
    return b64(signer.sign(tag + canonical(envelope)).signature)


def compact(envelope) -> bytes:
    return json.dumps(envelope, separators=(",", ":")).encode()


def verify(data: bytes, key: str, sig: str, claimed: str) -> dict:
    return _core.verify_commitment(data, key, sig, claimed)


def layouts(envelope: dict):
    """The same values in other forms: indented and shuffled, nulls for absent optional
    members, and the twelve-element array."""
    yield compact(envelope)
    yield json.dumps(dict(reversed(list(envelope.items()))), indent=3).encode() + b"\n"
    yield compact({k: envelope.get(k) for k in FIELDS})
    yield compact([envelope.get(k) for k in FIELDS])


# --- canonical bytes ------------------------------------------------------------------


@pytest.mark.parametrize("envelope", [FULL, REQUIRED_ONLY, {**FULL, "seq": 18446744073709551615}],
                         ids=["full", "required-only", "largest-seq"])
def test_canonical_bytes_equal_rfc8785_in_every_layout(envelope):
    expected = canonical(envelope)
    for data in layouts(envelope):
        assert _core.commitment_envelope_canonical_bytes(data) == expected, data


def test_canonical_bytes_members_and_order():
    assert list(json.loads(_core.commitment_envelope_canonical_bytes(compact(REQUIRED_ONLY)))) == sorted(REQUIRED_ONLY)
    out = _core.commitment_envelope_canonical_bytes(compact(FULL))
    assert b'"seq":0' in out
    assert list(json.loads(out)) == sorted(FULL)
    assert b"chain_prev" not in _core.commitment_envelope_canonical_bytes(compact({**FULL, "chain_prev": None}))


def test_escaped_letters_read_as_themselves():
    escaped = compact(FULL).replace(b'"sess-1"', b'"\\u0073ess-1"')
    assert escaped != compact(FULL)
    assert _core.commitment_envelope_canonical_bytes(escaped) == canonical(FULL)


@pytest.mark.parametrize(
    ("data", "message"),
    [
        (compact({k: v for k, v in FULL.items() if k != "decision"}), "missing field `decision` at line 1 column "),
        (compact({**FULL, "extra": 1}), "unknown field `extra`, expected one of " +
         ", ".join(f"`{k}`" for k in FIELDS) + " at line 1 column "),
        (b'{"chain_prev":null,"chain_prev":"x"}', "duplicate field `chain_prev` at line 1 column "),
        (compact({**FULL, "seq": "1"}), 'invalid type: string "1", expected u64 at line 1 column '),
        (compact({**FULL, "seq": -1}), "invalid value: integer `-1`, expected u64 at line 1 column "),
        (compact({**FULL, "seq": 1.5}), "invalid type: floating point `1.5`, expected u64 at line 1 column "),
        (compact({**FULL, "decision": None}), "invalid type: null, expected a string at line 1 column "),
        (compact(FULL) + b"{}", "trailing characters at line 1 column "),
        (b'"envelope"', 'invalid type: string "envelope", expected struct CommitmentEnvelope at line 1 column 10'),
        (b"12", "invalid type: integer `12`, expected struct CommitmentEnvelope at line 1 column 2"),
        (b"", "EOF while parsing a value at line 1 column 0"),
        (compact(["h", None]), "invalid length 2, expected struct CommitmentEnvelope with 12 elements at line 1 column "),
        (compact([FULL[k] for k in FIELDS[:7]]),
         "invalid length 9, expected struct CommitmentEnvelope with 12 elements at line 1 column "),
        (compact([FULL[k] for k in FIELDS] + [1]), "trailing characters at line 1 column "),
    ],
    ids=["missing", "unknown", "duplicate-after-null", "seq-string", "seq-negative", "seq-fraction",
         "required-null", "second-value", "string", "number", "empty", "array-2", "array-7", "array-13"],
)
def test_canonical_bytes_of_text_that_is_not_an_envelope(data, message):
    with pytest.raises(_core.OzraCanonicalizeError) as info:
        _core.commitment_envelope_canonical_bytes(data)
    assert info.value.args[0].startswith(PREFIX + message)


@pytest.mark.parametrize(("length", "position"), [(0, 0), (1, 2), (2, 2), (3, 5), (5, 5), (6, 6), (8, 9), (9, 9),
                                                  (10, 10), (11, 11)])
def test_short_array_reports_first_missing_required_position(length, position):
    data = compact([FULL[k] for k in FIELDS[:length]])
    with pytest.raises(_core.OzraCanonicalizeError) as info:
        _core.commitment_envelope_canonical_bytes(data)
    assert info.value.args[0].startswith(
        f"{PREFIX}invalid length {position}, expected struct CommitmentEnvelope with 12 elements at line 1 column ")


# --- verdicts -------------------------------------------------------------------------


def test_valid_in_every_layout(signer):
    sig = sign(signer, FULL)
    for data in layouts(FULL):
        assert verify(data, pub(signer), sig, fpr(signer)) == {"kind": "Valid", "signer_fpr": fpr(signer)}


@pytest.mark.parametrize("decision", ["allow", "block", "suspended"])
def test_every_decision_verifies(signer, decision):
    envelope = {**REQUIRED_ONLY, "decision": decision, "chain_head": ""}
    assert verify(compact(envelope), pub(signer), sign(signer, envelope), fpr(signer))["kind"] == "Valid"


def test_keyword_arguments_and_result_shape(signer):
    result = _core.verify_commitment(envelope_bytes=compact(FULL), operator_pubkey_b64=pub(signer),
                                     detached_sig_b64=sign(signer, FULL), claimed_signer_fpr=fpr(signer))
    assert type(result) is dict
    assert list(result) == ["kind", "signer_fpr"]


def test_seq_beyond_double_precision_shares_a_signature(signer):
    a = {**FULL, "seq": 2**53 + 1}
    b = {**FULL, "seq": 2**53}
    assert _core.commitment_envelope_canonical_bytes(compact(a)) == _core.commitment_envelope_canonical_bytes(compact(b))
    assert verify(compact(a), pub(signer), sign(signer, b), fpr(signer))["kind"] == "Valid"


def test_signature_covers_the_values(signer):
    sig = sign(signer, FULL)
    changed = {**FULL, "decision": "block"}
    assert verify(compact(changed), pub(signer), sig, fpr(signer)) == {"kind": "InvalidSignature", "signer_fpr": ""}


@pytest.mark.parametrize("tag", [b"", b"ozra-approval/v1\x00", b"ozra-commitment/v1", b"ozra-commitment/v2\x00"])
def test_signature_under_another_tag_is_invalid(signer, tag):
    assert verify(compact(FULL), pub(signer), sign(signer, FULL, tag), fpr(signer))["kind"] == "InvalidSignature"

ORDER = 2**252 + 27742317777372353535851937790883648493
IDENTITY = (1).to_bytes(32, "little")


def scalar_plus_order(sig_b64: str) -> str:
    raw = base64.b64decode(sig_b64)
    s = int.from_bytes(raw[32:], "little") + ORDER
    return b64(raw[:32] + s.to_bytes(32, "little"))


@pytest.mark.parametrize(
    "forge",
    [
        # The same signature with its scalar half not reduced: a malleable copy.
        lambda s: (pub(s), scalar_plus_order(sign(s, FULL))),
        # Identity key, identity R, s = 0: passes a verifier that lets small-order points in.
        lambda s: (b64(IDENTITY), b64(IDENTITY + bytes(32))),
        # A small-order key (order 2, y = -1) with a signature made for another key.
        lambda s: (b64(((P - 1)).to_bytes(32, "little")), sign(s, FULL)),
    ],
    ids=["scalar-not-reduced", "identity-forgery", "small-order-key"],
)
def test_strict_verification_refuses_forgeries(signer, forge):
    key, sig = forge(signer)
    claimed = blake3.blake3(base64.b64decode(key)).hexdigest()
    assert verify(compact(FULL), key, sig, claimed) == {"kind": "InvalidSignature", "signer_fpr": ""}



def test_keys_and_fingerprints(signer):
    other = nacl.signing.SigningKey(bytes(32))
    sig = sign(signer, FULL)
    # Another key with its own fingerprint: the signature fails first.
    assert verify(compact(FULL), pub(other), sig, fpr(other))["kind"] == "InvalidSignature"
    # The signing key with another key's fingerprint.
    assert verify(compact(FULL), pub(signer), sig, fpr(other))["kind"] == "FingerprintMismatch"
    # A bad signature and a wrong fingerprint: the signature is tested first.
    bad = b64(bytes(64))
    assert verify(compact(FULL), pub(signer), bad, "nope")["kind"] == "InvalidSignature"


@pytest.mark.parametrize(
    "claim",
    [
        lambda s: fpr(s).upper(),
        lambda s: _core.signer_fingerprint(pub(s)),
        lambda s: "ozra:" + fpr(s),
        lambda s: fpr(s) + " ",
        lambda s: fpr(s)[:63],
        lambda s: "",
    ],
    ids=["uppercase", "signer-fingerprint", "prefixed", "trailing-blank", "short", "empty"],
)
def test_claimed_fingerprint_must_match_exactly(signer, claim):
    result = verify(compact(FULL), pub(signer), sign(signer, FULL), claim(signer))
    assert result == {"kind": "FingerprintMismatch", "signer_fpr": ""}


OFF_CURVE_KEY = b64((2).to_bytes(32, "little"))


@pytest.mark.parametrize(
    ("key", "sig"),
    [
        (b64(bytes(31)), None),
        (b64(bytes(33)), None),
        (OFF_CURVE_KEY, None),
        (OFF_CURVE_KEY, "not base64"),
        (None, "not base64"),
        (None, b64(bytes(63))),
        (None, b64(bytes(65))),
        ("", None),
        ("O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik", None),
    ],
    ids=["key-31", "key-33", "off-curve", "off-curve-bad-sig", "sig-not-base64", "sig-63", "sig-65", "key-empty",
         "key-unpadded"],
)
def test_unusable_key_or_signature_text_is_wrong_algorithm(signer, key, sig):
    key = pub(signer) if key is None else key
    sig = sign(signer, FULL) if sig is None else sig
    assert verify(compact(FULL), key, sig, fpr(signer)) == {"kind": "WrongAlgorithm", "signer_fpr": ""}


MALFORMED = [
    b"not json",
    b"",
    b'"envelope"',
    b"42",
    b"null",
    compact({**FULL, "extra": None}),
    compact(FULL)[:-1] + b',"decision":"allow"}',
    compact({**FULL, "seq": "0"}),
    compact({**FULL, "seq": -1}),
    compact({**FULL, "action_hash": None}),
    compact(FULL) + b" {}",
    compact(["only", "two"]),
    b"[" * 300 + b"]" * 300,
    b'{"action_hash":"\xff"}',
]


@pytest.mark.parametrize("data", MALFORMED)
def test_unreadable_envelope_is_malformed(signer, data):
    # Even with a wrong signature and fingerprint: reading comes first.
    assert verify(data, pub(signer), "x", "y") == {"kind": "Malformed", "signer_fpr": ""}


@pytest.mark.parametrize("data", ["{}", bytearray(b"{}")])
def test_envelope_bytes_must_be_bytes(signer, data):
    with pytest.raises(TypeError) as info:
        _core.verify_commitment(data, pub(signer), "x", "y")
    assert info.value.args[0].startswith("argument 'envelope_bytes': ")


def test_str_arguments_must_be_str(signer):
    with pytest.raises(TypeError, match="argument 'claimed_signer_fpr'"):
        _core.verify_commitment(compact(FULL), pub(signer), "x", b"y")
    with pytest.raises(TypeError, match="argument 'envelope_json'"):
        _core.commitment_envelope_canonical_bytes("{}")


# --- the "not on curve" check, against Python integers --------------------------------


def on_curve(raw: bytes) -> bool:
    y = (int.from_bytes(raw, "little") & ((1 << 255) - 1)) % P
    u = (y * y - 1) % P
    v = (D * y * y + 1) % P
    t = u * pow(v, P - 2, P) % P
    return t == 0 or pow(t, (P - 1) // 2, P) == 1


def test_key_check_agrees_with_independent_curve_equation(signer):
    sig = sign(signer, FULL)
    seen = set()
    for _ in range(400):
        raw = os.urandom(32)
        expected = "InvalidSignature" if on_curve(raw) else "WrongAlgorithm"
        seen.add(expected)
        result = verify(compact(FULL), b64(raw), sig, blake3.blake3(raw).hexdigest())
        assert result["kind"] == expected, raw.hex()
    assert seen == {"InvalidSignature", "WrongAlgorithm"}


@settings(max_examples=300, deadline=None)
@given(st.binary(max_size=400))
def test_arbitrary_bytes_never_raise(data):
    key = "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik="
    assert verify(data, key, b64(bytes(64)), "")["kind"] in {"Malformed", "InvalidSignature"}
    try:
        out = _core.commitment_envelope_canonical_bytes(data)
    except _core.OzraCanonicalizeError as error:
        assert error.args[0].startswith(PREFIX)
    else:
        json.loads(out)
