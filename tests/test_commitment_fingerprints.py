import base64
import os

import blake3
import pytest

from ozra import _core


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


KEYS = [bytes(32), bytes(range(32)), os.urandom(32), b"\xff" * 32]
# 32 bytes that are no curve point still have fingerprints.
OFF_CURVE = (2).to_bytes(32, "little")


@pytest.mark.parametrize("raw", KEYS + [OFF_CURVE])
def test_fingerprints_match_independent_blake3(raw):
    digest = blake3.blake3(raw).hexdigest()
    assert _core.commitment_fingerprint(b64(raw)) == digest
    assert _core.signer_fingerprint(b64(raw)) == "ozra:" + digest[:32]


@pytest.mark.parametrize("raw", KEYS)
def test_signer_fingerprint_is_prefix_of_commitment_fingerprint(raw):
    short = _core.signer_fingerprint(b64(raw))
    assert len(short) == 37
    assert short == "ozra:" + _core.commitment_fingerprint(b64(raw))[:32]


BAD_TEXTS = [
    "",
    b64(bytes(31)),
    b64(bytes(33)),
    "ozra:" + b64(bytes(32)),
    b64(bytes(32)).rstrip("="),  # padding required
    b64(bytes(32)) + "\n",  # no whitespace
    " " + b64(bytes(32)),
    base64.urlsafe_b64encode(b"\xfb" * 32).decode(),  # URL alphabet
    b64(bytes(32))[:42] + "B=",  # non-zero trailing bits
    "not base64 at all",
]


@pytest.mark.parametrize("text", BAD_TEXTS)
def test_text_that_is_not_a_key(text):
    with pytest.raises(ValueError) as info:
        _core.commitment_fingerprint(text)
    assert type(info.value) is ValueError
    assert info.value.args == ("pubkey must be base64 of exactly 32 bytes",)
    assert _core.signer_fingerprint(text) is None


@pytest.mark.parametrize("fn", [_core.commitment_fingerprint, _core.signer_fingerprint])
def test_wrong_type_is_a_type_error(fn):
    with pytest.raises(TypeError, match="argument 'pubkey_b64'"):
        fn(b64(bytes(32)).encode())
    assert fn(pubkey_b64=b64(bytes(32)))
