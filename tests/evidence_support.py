"""Shared by the evidence tests: signed receipts, a bundle call with its own TMPDIR, and the
archive's members read back with Python's tarfile."""

import io
import json
import tarfile

from ozra import _core

SEED = bytes(range(32))


def content(n: int) -> dict:
    return {
        "action_version": "ozra-action/2.0",
        "captured_at": f"2025-01-02T03:04:{n:02d}Z",
        "agent_identity": "",
        "action": {
            "verb": "tool_call",
            "tool_name": "crm.update",
            "workflow": "w",
            "account": "acct",
            "fields": {"n": n, "note": "caf\u00e9 \u2028 \u2014"},
        },
        "policy": {"rule_id": "r", "rule_display": "", "matched_conditions": [], "decision_path": "allow"},
        "trust_level": "L0",
        "action_hash": "",
        "session_id": "s",
        "seq": n,
    }


def signed_receipts(count: int) -> list[str]:
    """Compact receipts as the module writes them (declaration order, no white space)."""
    key = _core.key_from_seed(SEED)
    return [_core.sign_action_content(key, json.dumps(content(n)).encode()).decode() for n in range(count)]


PUBLIC_KEY = _core.key_from_seed(SEED).public_key_b64()


def members(archive: bytes) -> dict[str, tarfile.TarInfo]:
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:") as tar:
        return {m.name: m for m in tar.getmembers()}


def files(archive: bytes) -> dict[str, bytes]:
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:") as tar:
        return {m.name: tar.extractfile(m).read() for m in tar.getmembers()}
