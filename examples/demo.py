"""A short tour of the kernel, as a host would use it.

It mints the project's operator identity, hashes and signs one action content into a
receipt and checks the signature with an independent Ed25519 implementation when one is
installed. Then it runs the main road: three agent actions through `process` under a small
policy (two allowed searches chained into one session, a payment the policy does not allow
suspended for a human), verifies the session chain and a receipt offline, and grades the
session's receipts against the built-in compliance controls.
"""
import base64
import json
import os
import pathlib
import secrets
import sys
import tempfile

from ozra import _core

POLICY = """\
[[rule]]
id = 'allow-search'
order = 1
enabled = true
subject = { kind = 'any' }
verb = 'tool_call'
scope = '*'
decision = 'allow'
"""

ACTION = {
    "action_version": "ozra-action/2.0",
    "captured_at": "2026-12-12T09:30:00Z",
    "agent_identity": "support-agent",
    "action": {
        "verb": "http_request",
        "domain": "crm",
        "action": "update_contact",
        "tool_name": "crm.update",
        "target_host": "api.crm.example",
        "workflow": "support-triage",
        "account": "acct-42",
        "fields": {"contact_id": "c-1001", "email": "jose@example.org"},
    },
    "policy": {
        "rule_id": "crm-writes",
        "rule_display": "CRM writes are allowed",
        "matched_conditions": [{"field": "action.domain", "op": "eq", "value": "crm"}],
        "decision_path": "allow",
    },
    "trust_level": "L0",
    "action_hash": "",
    "session_id": "demo-session",
    "seq": 0,
    "prev_receipt_hash": "0" * 64,
}


def run_session(root: str) -> None:
    """Three actions of one session through the pipeline, then offline checks."""
    pathlib.Path(root, "ozra.toml").write_text(POLICY)
    steps = [
        {"verb": "tool_call", "tool_name": "search", "fields": {"q": "weather in Lisbon"}},
        {"verb": "tool_call", "tool_name": "search", "fields": {"q": "trains to Porto"}},
        {"verb": "payment", "tool_name": "pay", "fields": {"amount": "120.00", "currency": "EUR"}},
    ]
    for step in steps:
        request = {"workflow": "trip-planner", "account": "acct-42", "session_id": "demo-trip", **step}
        outcome = json.loads(_core.process(json.dumps(request).encode(), root))
        detail = outcome["receipt"]["content"].get("seq", "-") if outcome["status"] == "allowed" else ""
        print(f"process {step['verb']:<10} -> {outcome['status']} {detail}")

    chain_file = pathlib.Path(root, "ozra-local-data", "chains", f"{_core.blake3_hash(b'demo-trip')}.jsonl")
    lines = chain_file.read_text().splitlines()
    print(f"session chain:     {_core.verify_session_chain(('[' + ','.join(lines) + ']').encode())}")
    print(f"first receipt:     {_core.verify_action_receipt(lines[0].encode())}")
    report = json.loads(_core.build_compliance_report("\n".join(lines)))
    print(f"compliance score:  {report['score']} of 100 ({report['controls_met']} controls met, {report['controls_partial']} partial)")


def main() -> int:
    with tempfile.TemporaryDirectory() as root:
        # A sealed identity needs a passphrase: the host's own, or a throwaway one here.
        os.environ.setdefault("OZRA_KEY_PASSPHRASE", secrets.token_urlsafe(24))
        public_key = _core.init_identity(root)
        print(f"operator identity: {public_key}  ({_core.signer_fingerprint(public_key)})")
        key = _core.load_key(str(pathlib.Path(root) / "ozra-local-data" / "identity.key"))
        assert key.public_key_b64() == public_key

        content = json.dumps(ACTION).encode()
        print(f"action hash:       {_core.action_content_hash(content)}")
        print(f"canonical bytes:   {len(_core.action_canonical_bytes(content))} bytes")

        receipt = _core.sign_action_content(key, content)
        signed = json.loads(receipt)
        print(f"receipt:           {len(receipt)} bytes, signed by {signed['signatures'][0]['key_id']}")
        print(f"chain link hash:   {_core.link_hash(json.dumps(signed['content']).encode())}")

        try:
            import nacl.signing
        except ImportError:
            nacl = None
        if nacl is not None:
            entry = signed["signatures"][0]
            message = b"ozra-action/v1\x00" + _core.action_canonical_bytes(json.dumps(signed["content"]).encode())
            nacl.signing.VerifyKey(base64.b64decode(entry["public_key"])).verify(
                message, base64.b64decode(entry["signature"]))
            print("signature verified independently (PyNaCl)")

        run_session(root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
