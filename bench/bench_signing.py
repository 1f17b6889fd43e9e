"""sign_action_content on a typical content against a bare PyNaCl signature.

The baseline signs exactly what the module signs (the action tag and the canonical content
bytes), so the ratio shows what reading, canonicalizing, hashing and writing the receipt
add on top of the Ed25519 signature itself. Goal: the ratio stays within 1.3.

    python bench/bench_signing.py              # both timings and the ratio, one run
    pytest bench/bench_signing.py              # the same pair under pytest-benchmark
"""

import json

import nacl.signing

from ozra import _core
from timing import compare

SEED = bytes(range(32))
ACTION_TAG = b"ozra-action/v1\x00"
GOAL = 1.3

TYPICAL = {
    "action_version": "ozra-action/2.0",
    "captured_at": "2025-06-30T12:00:00Z",
    "agent_identity": "",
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
            "email": "jose@example.org",
            "tags": ["vip", "eu"],
            "score": 0.75,
            "count": 3,
            "address": {"street": "1 Main St", "city": "Lisbon", "country": "PT"},
            "note": "customer asked to update the billing e-mail",
        },
    },
    "policy": {
        "rule_id": "crm-writes",
        "rule_display": "CRM writes are allowed in business hours",
        "matched_conditions": [{"field": "action.domain", "op": "eq", "value": "crm"}],
        "decision_path": "allow",
    },
    "trust_level": "L0",
    "action_hash": "",
    "session_id": "sess-7",
    "seq": 4,
    "prev_receipt_hash": "ab" * 32,
}

CONTENT_JSON = json.dumps(TYPICAL, separators=(",", ":")).encode()


def setup():
    key = _core.key_from_seed(SEED)
    nacl_key = nacl.signing.SigningKey(SEED)
    receipt = json.loads(_core.sign_action_content(key, CONTENT_JSON))
    signed = receipt["content"]
    message = ACTION_TAG + independent_canonical(signed)
    return key, nacl_key, message


def independent_canonical(content):
    # The canonical content bytes, computed independently of the module.
    import rfc8785

    return rfc8785.dumps({k: v for k, v in content.items() if k != "action_hash"})


def main():
    key, nacl_key, message = setup()
    print(f"content: {len(CONTENT_JSON)} bytes, signed message: {len(message)} bytes")
    compare("sign_action_content", lambda: _core.sign_action_content(key, CONTENT_JSON),
            "PyNaCl sign (bare)", lambda: nacl_key.sign(message), GOAL)


def test_sign_action_content(benchmark):
    key, _, _ = setup()
    benchmark.group = "signing"
    benchmark(_core.sign_action_content, key, CONTENT_JSON)


def test_pynacl_bare_signature(benchmark):
    _, nacl_key, message = setup()
    benchmark.group = "signing"
    benchmark(nacl_key.sign, message)


if __name__ == "__main__":
    main()
