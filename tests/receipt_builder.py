"""Receipts built independently of the module, from the published byte layouts.

Canonical bytes come from the rfc8785 package, digests from the blake3 package and every
signature from PyNaCl, so a receipt the module calls Valid was not made by the module.
"""

import base64
import copy
import json

import blake3
import nacl.signing
import rfc8785

ALG = "ozra-action/v2+ed25519"
VERSION = "ozra-action/2.0"
ACTION_TAG = b"ozra-action/v1\x00"
SUSPEND_TAG = b"ozra-action-suspend/v1\x00"
DECISION_TAG = b"ozra-action-decision/v1\x00"
APPROVAL_TAG = b"ozra-approval/v1\x00"

OPERATOR = nacl.signing.SigningKey(bytes(range(32)))
APPROVER = nacl.signing.SigningKey(b"\x01" * 32)
APPROVER_2 = nacl.signing.SigningKey(b"\x02" * 32)
APPROVER_3 = nacl.signing.SigningKey(b"\x03" * 32)
DECIDER = nacl.signing.SigningKey(b"\x04" * 32)


def pub(key) -> str:
    return base64.b64encode(bytes(key.verify_key)).decode()


def compact(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def body(content) -> bytes:
    """The canonical content bytes: RFC 8785 of the content without action_hash."""
    return rfc8785.dumps({k: v for k, v in content.items() if k != "action_hash"})


def action_hash(content) -> str:
    return blake3.blake3(body(content)).hexdigest()


def sealed(content):
    """A copy of the content with its action hash set."""
    content = copy.deepcopy(content)
    content["action_hash"] = action_hash(content)
    return content


def entry(key, key_id, tag, message, algorithm="Ed25519"):
    signature = key.sign(tag + message).signature
    return {"algorithm": algorithm, "key_id": key_id, "public_key": pub(key),
            "signature": base64.b64encode(signature).decode()}


def record(key_or_identity, decision="approved", reason="ok", sla_minutes=None):
    identity = key_or_identity if isinstance(key_or_identity, str) else pub(key_or_identity)
    out = {"decision": decision, "approver_identity": identity, "reason": reason,
           "decided_at": "2025-01-02T03:05:00Z"}
    if sla_minutes is not None:
        out["sla_minutes"] = sla_minutes
    return out


MINIMAL = {
    "action_version": VERSION,
    "captured_at": "2025-01-02T03:04:05Z",
    "agent_identity": "",
    "action": {"verb": "llm_call", "tool_name": "chat", "workflow": "w", "account": "a", "fields": {}},
    "policy": {"rule_id": "", "rule_display": "", "matched_conditions": [], "decision_path": "allow"},
    "trust_level": "L0",
    "action_hash": "",
}

# Every member a single-approver action receipt can carry and still verify in this build
# (no multi_approval beside approver_decision; no time anchor, which needs a real token).
FULL = {
    "action_version": VERSION,
    "captured_at": "2025-01-02T03:04:05Z",
    "agent_identity": "",
    "action": {
        "verb": "payment",
        "domain": "payments",
        "action": "card_charge",
        "ert": {
            "observed_facts": {"host": "api.pay.example", "method": "POST", "argv_tokens": ["pay", "--now"],
                               "is_payment": True, "origin": "payment_sdk"},
            "resource_class": "payment_endpoint", "effect": "spend", "egress": "crosses_trust_boundary",
            "observability": "wire", "taxonomy_hash": "ab" * 32,
        },
        "mandate": {"mandate_id": "m-1", "mandate_hash": "cd" * 32, "verdict": "valid", "payee": "shop",
                    "amount_minor": 1999, "currency": "EUR"},
        "tool_name": "stripe.charge",
        "target_host": "api.pay.example",
        "workflow": "checkout",
        "account": "acct-7",
        "fields": {"card": "4111", "amount": 19.99, "items": [{"sku": "a-1", "qty": 2}], "note": "jos\u00e9 \u2014 ok",
                   "flags": [True, False, None]},
        "result_hash": "ef" * 32,
        "error": "none",
    },
    "policy": {"rule_id": "r1", "rule_display": "payments need approval",
               "matched_conditions": [{"field": "amount", "op": "gt", "value": 10}],
               "decision_path": "require_approval"},
    "approver_decision": record(APPROVER, sla_minutes=30),
    "redaction": {"mode": "commit_and_reveal",
                  "markers": [{"field_path": "fields.card", "algorithm": "salted-blake3/v1", "commitment": "0a" * 32}],
                  "merkle_root": "11" * 32},
    "guardrail": {"findings": [{"category": "prompt_injection", "surface": "tool_description", "pattern_id": "p1",
                                "severity": "suspicious"}], "decision": "block"},
    "trust_level": "L1",
    "action_hash": "",
    "session_id": "sess-1",
    "seq": 3,
    "prev_receipt_hash": "22" * 32,
    "kind": "action",
    "suspension": {"resume_token_hash": "33" * 32, "context_ref": {"scheme": "langgraph", "key": "k", "hash": "44" * 32},
                   "tool_binding_hash": "55" * 32,
                   "policy": {"policy_id": "pid", "policy_hash": "66" * 32, "rule": "Payment gate"},
                   "approval": {"sla": "PT1H", "expires_at": "2025-01-02T04:00:00Z", "on_timeout": "escalate",
                                "approver_pubkeys": [pub(APPROVER)], "escalation": {"after": "PT30M", "to": ["boss"]}}},
    "key_rotation": {"role": "producer", "outgoing_public_key": "old", "incoming_public_key": "new"},
    "nonce": "n-1",
    "attestation": {"kind": "tee", "evidence": "ev", "bound_field": "action_hash", "collateral": ["c1"]},
    "metrics": {"duration_ms": 12, "status": "ok", "status_code": 200, "tokens_in": 1, "tokens_out": 2,
                "token_source": "provider_reported", "rate_card_id": "rc", "bytes_in": 3, "bytes_out": 4, "retries": 0},
}


def content(base=MINIMAL, **changes):
    out = copy.deepcopy(base)
    out.update(copy.deepcopy(changes))
    return out


def action_receipt(content_, approvers=(), operator=OPERATOR, alg=ALG):
    """An operator-signed action receipt, co-signed by each approver over the same bytes."""
    signed = sealed({**content_, "agent_identity": pub(operator)})
    message = body(signed)
    signatures = [entry(operator, "operator", ACTION_TAG, message)]
    signatures += [entry(key, "approver", APPROVAL_TAG, message) for key in approvers]
    return {"alg": alg, "content": signed, "signatures": signatures}


def quorum_content(threshold, roster, records, base=MINIMAL, **changes):
    roster = [k if isinstance(k, str) else pub(k) for k in roster]
    changes = {"trust_level": "L1", **changes}
    return content(base, multi_approval={"threshold": threshold, "roster": roster, "approvers": records}, **changes)


def quorum_receipt(content_, signers, operator=OPERATOR):
    """The operator signs the body without approver records; each signer (key, record) signs
    the body whose approvers list holds only its record."""
    signed = sealed({**content_, "agent_identity": pub(operator)})
    base = copy.deepcopy(signed)
    base["multi_approval"]["approvers"] = []
    signatures = [entry(operator, "operator", ACTION_TAG, body(base))]
    for key, rec in signers:
        leg = copy.deepcopy(signed)
        leg["multi_approval"]["approvers"] = [rec]
        signatures.append(entry(key, "approver", APPROVAL_TAG, body(leg)))
    return {"alg": ALG, "content": signed, "signatures": signatures}


def lifecycle_receipt(kind, signers, alg=ALG, **changes):
    """A lifecycle receipt signed by each (key, tag, key_id) over the canonical bytes."""
    signed = sealed(content(MINIMAL, kind=kind, **changes))
    message = body(signed)
    return {"alg": alg, "content": signed,
            "signatures": [entry(key, key_id, tag, message) for key, tag, key_id in signers]}
