"""A short tour of the kernel, as a host would use it for one agent action.

It mints the project's operator identity, hashes and signs one action content into a
receipt, chains it to the session's previous link and commits to it, then checks the
signature with an independent Ed25519 implementation when one is installed.
"""
import base64
import json
import os
import pathlib
import secrets
import sys
import tempfile

from ozra import _core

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
            return 0
        entry = signed["signatures"][0]
        message = b"ozra-action/v1\x00" + _core.action_canonical_bytes(json.dumps(signed["content"]).encode())
        nacl.signing.VerifyKey(base64.b64decode(entry["public_key"])).verify(
            message, base64.b64decode(entry["signature"]))
        print("signature verified independently (PyNaCl)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
