"""sign_action_content: an action content signed into an operator-only receipt.

Expectations come from outside the module: the rfc8785 package canonicalizes the content,
the blake3 package hashes it, and PyNaCl verifies (and re-makes) the Ed25519 signature.
"""

import base64
import copy
import json

import blake3
import nacl.signing
import pytest
import rfc8785
from hypothesis import given, settings
from hypothesis import strategies as st

from ozra import _core

ACTION_TAG = b"ozra-action/v1\x00"
SEED = bytes(range(32))
PREFIX = "parse ActionContent: "

# Contents in written form (declaration order, no nulls), so that the module's compact
# output can be compared with json.dumps of the expected dict.
MINIMAL = {
    "action_version": "ozra-action/2.0",
    "captured_at": "2025-01-02T03:04:05Z",
    "agent_identity": "",
    "action": {"verb": "llm_call", "tool_name": "", "workflow": "", "account": "", "fields": {}},
    "policy": {"rule_id": "", "rule_display": "", "matched_conditions": [], "decision_path": "allow"},
    "trust_level": "L0",
    "action_hash": "",
}

TYPICAL = {
    "action_version": "ozra-action/2.0",
    "captured_at": "2025-06-30T12:00:00Z",
    "agent_identity": "whatever the caller put here",
    "action": {
        "verb": "http_request",
        "domain": "crm",
        "action": "update_contact",
        "tool_name": "crm.update",
        "target_host": "api.crm.example",
        "workflow": "support-triage",
        "account": "acct-42",
        "fields": {
            "contact_id": "c-1001",
            "email": "jos\u00e9@example.org",
            "tags": ["vip", "eu"],
            "score": 0.75,
            "count": 3,
            "nested": {"b": [1, 2, {"c": None}], "a": True},
            "note": "line1\nline2\t\u0001/\u007f\u2014",
        },
    },
    "policy": {
        "rule_id": "crm-writes",
        "rule_display": "CRM writes are allowed in business hours",
        "matched_conditions": [{"field": "action.domain", "op": "eq", "value": "crm"}],
        "decision_path": "allow",
    },
    "trust_level": "L1",
    "action_hash": "0" * 64,
    "session_id": "sess-7",
    "seq": 4,
    "prev_receipt_hash": "ab" * 32,
    "nonce": "n-1",
    "time_anchor": {"kind": "rfc3161", "token_b64": "AAAA", "tsa": "tsa.example", "anchored_hash": "cd" * 32},
}


@pytest.fixture(scope="module")
def key():
    return _core.key_from_seed(SEED)


@pytest.fixture(scope="module")
def nacl_key():
    return nacl.signing.SigningKey(SEED)


def pub_b64(nacl_key):
    return base64.b64encode(bytes(nacl_key.verify_key)).decode()


def canonical(content):
    without_hash = {k: v for k, v in content.items() if k != "action_hash"}
    return rfc8785.dumps(without_hash)


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


@pytest.mark.parametrize("content", [MINIMAL, TYPICAL], ids=["minimal", "typical"])
def test_receipt_verifies_over_action_tag_and_canonical_bytes(key, nacl_key, content):
    receipt = json.loads(_core.sign_action_content(key, compact(content)))
    signed = receipt["content"]
    assert signed["agent_identity"] == pub_b64(nacl_key)
    body = canonical(signed)
    assert signed["action_hash"] == blake3.blake3(body).hexdigest()
    (entry,) = receipt["signatures"]
    nacl_key.verify_key.verify(ACTION_TAG + body, base64.b64decode(entry["signature"], validate=True))
    # The alg and action_version texts are never part of the signed message.
    assert not (ACTION_TAG + body).startswith(b"ozra-action/v2")


@pytest.mark.parametrize("content", [MINIMAL, TYPICAL], ids=["minimal", "typical"])
def test_output_is_the_compact_receipt(key, nacl_key, content):
    out = _core.sign_action_content(key, compact(content))
    expected_content = copy.deepcopy(content)
    expected_content["agent_identity"] = pub_b64(nacl_key)
    body = canonical(expected_content)
    expected_content["action_hash"] = blake3.blake3(body).hexdigest()
    # Ed25519 is deterministic: PyNaCl makes the very same signature.
    signature = base64.b64encode(nacl_key.sign(ACTION_TAG + body).signature).decode()
    expected = {
        "alg": "ozra-action/v2+ed25519",
        "content": expected_content,
        "signatures": [
            {"algorithm": "Ed25519", "key_id": "operator", "public_key": pub_b64(nacl_key), "signature": signature}
        ],
    }
    assert out == compact(expected)


def test_signing_is_deterministic(key):
    data = compact(TYPICAL)
    assert _core.sign_action_content(key, data) == _core.sign_action_content(key, data)
    other = _core.key_from_seed(bytes(32))
    assert _core.sign_action_content(other, data) != _core.sign_action_content(key, data)


def test_only_identity_and_hash_change(key):
    receipt = json.loads(_core.sign_action_content(key, compact(TYPICAL)))
    signed = receipt["content"]
    for name, value in TYPICAL.items():
        if name not in ("agent_identity", "action_hash"):
            assert signed[name] == value, name
    assert signed["trust_level"] == "L1"


def test_layout_of_the_input_does_not_matter(key):
    shuffled = dict(reversed(list(TYPICAL.items())))
    indented = json.dumps(shuffled, indent=4, ensure_ascii=True).encode() + b"\r\n"
    assert _core.sign_action_content(key, indented) == _core.sign_action_content(key, compact(TYPICAL))


def test_keywords_and_bytes_subclass(key):
    class Payload(bytes):
        pass

    assert _core.sign_action_content(content_json=Payload(compact(MINIMAL)), key=key) == _core.sign_action_content(
        key, compact(MINIMAL)
    )


def deep_content(levels):
    text = compact(MINIMAL).decode()
    return text.replace('"fields":{}', '"fields":{"x":' + "[" * levels + "]" * levels + "}").encode()


# (input, the whole message or, ending in "...", its beginning)
FAULTS = [
    (b"", "EOF while parsing a value at line 1 column 0"),
    (b"{}", "missing field `action_version` at line 1 column 2"),
    (b"null", "invalid type: null, expected struct ActionContent at line 1 column 4"),
    (b"[]", "invalid length 0, expected struct ActionContent with 22 elements at line 1 column 2"),
    (compact(MINIMAL) + b" {}", "trailing characters at line 1 column ..."),
    (compact({**MINIMAL, "extra": 1}), "unknown field `extra`, expected one of `action_version`, ..."),
    (compact({**MINIMAL, "captured_at": 5}), "invalid type: integer `5`, expected a string at line 1 column ..."),
    (b'{"action_version":"\xff"}', "invalid unicode code point at line 1 column 21"),
    (deep_content(200), "recursion limit exceeded at line 1 column ..."),
]


@pytest.mark.parametrize(("data", "message"), FAULTS)
def test_text_that_is_not_a_content(key, data, message):
    with pytest.raises(_core.OzraCanonicalizeError) as info:
        _core.sign_action_content(key, data)
    assert len(info.value.args) == 1
    text = info.value.args[0]
    if message.endswith("..."):
        assert text.startswith(PREFIX + message[:-3])
    else:
        assert text == PREFIX + message
    assert isinstance(info.value, _core.OzraError)


def test_nesting_limit_counts_from_the_content(key):
    # content, action and fields are three levels: 124 more arrays still read.
    _core.sign_action_content(key, deep_content(124))
    with pytest.raises(_core.OzraCanonicalizeError, match="recursion limit exceeded"):
        _core.sign_action_content(key, deep_content(125))


@pytest.mark.parametrize(
    ("args", "text"),
    [
        ((b"key", b"{}"), "argument 'key': 'bytes' object cannot be converted to 'KeyHandle'"),
        ((None, b"{}"), "argument 'key': 'NoneType' object cannot be converted to 'KeyHandle'"),
    ],
)
def test_key_must_be_a_key_handle(args, text):
    with pytest.raises(TypeError) as info:
        _core.sign_action_content(*args)
    assert info.value.args == (text,)


@pytest.mark.parametrize("data", ["{}", bytearray(b"{}"), memoryview(b"{}")])
def test_content_must_be_bytes(key, data):
    with pytest.raises(TypeError) as info:
        _core.sign_action_content(key, data)
    assert info.value.args[0].startswith("argument 'content_json': ")
    assert info.value.args[0].endswith("object cannot be converted to 'PyBytes'")


@settings(max_examples=300, deadline=None)
@given(st.binary(max_size=300) | st.builds(lambda s: s.encode(), st.text(max_size=200)))
def test_arbitrary_bytes_never_crash(data):
    key = _core.key_from_seed(SEED)
    try:
        out = _core.sign_action_content(key, data)
    except _core.OzraCanonicalizeError as error:
        assert error.args[0].startswith(PREFIX)
    else:
        json.loads(out)
