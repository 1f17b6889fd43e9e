"""The action contents the signing and reading benchmarks share.

TYPICAL: an allowed CRM update, the members every receipt has and a few chain members.
FULL: an approved card payment that was suspended first, with every optional member
present (about 3.9 KB compact), the largest content the pipeline commonly signs.
"""

import json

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

KEY_A = "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik="
KEY_B = "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg="
KEY_C = "jPNvTNTK4TDU9pXquL6oQZb9u1VMBvFLGDx+oUGv0Mk="

FULL = {
    "action_version": "ozra-action/2.0",
    "captured_at": "2025-06-30T12:00:00Z",
    "agent_identity": "",
    "action": {
        "verb": "payment",
        "domain": "payments",
        "action": "card_charge",
        "ert": {
            "observed_facts": {
                "host": "api.payments.example",
                "path": "/v1/charges",
                "realpath": "/v1/charges",
                "method": "POST",
                "argv_tokens": ["pay", "--amount", "1250"],
                "row_count_estimate": 1,
                "is_payment": True,
                "origin": "payment_sdk",
                "observed_via": "object_sdk",
                "has_file_body": False,
                "mcp_server": "payments-mcp",
            },
            "resource_class": "payment_endpoint",
            "effect": "spend",
            "egress": "crosses_trust_boundary",
            "observability": "wire",
            "taxonomy_hash": "3f" * 32,
        },
        "mandate": {
            "mandate_id": "mdt_2025_06_30_0042",
            "mandate_hash": "9c" * 32,
            "verdict": "valid",
            "payee": "Café Lisboa Lda",
            "amount_minor": 1250,
            "currency": "EUR",
        },
        "tool_name": "payments.charge",
        "target_host": "api.payments.example",
        "workflow": "checkout",
        "account": "acct-42",
        "fields": {
            "customer": "cus_42",
            "amount": 12.5,
            "currency": "eur",
            "description": "Order #10042: pastel de nata",
            "metadata": {"order_id": 10042, "channel": "web", "coupon": None, "gift": False},
            "line_items": [{"sku": "ESP-01", "quantity": 2, "unit_price": 3.75}],
            "risk": {"score": 0.0312, "checks": ["cvc", "avs", "3ds"]},
        },
        "result_hash": "e1" * 32,
        "error": "card_declined",
    },
    "policy": {
        "rule_id": "payments.require_approval_over_10",
        "rule_display": "payments above 10 EUR need one approver",
        "matched_conditions": [
            {"field": "action.verb", "op": "eq", "value": "payment"},
            {"field": "fields.amount", "op": "gt", "value": 10},
        ],
        "decision_path": "require_approval",
    },
    "approver_decision": {
        "decision": "approved",
        "approver_identity": KEY_B,
        "reason": "customer confirmed by phone",
        "decided_at": "2025-06-30T12:03:10Z",
        "sla_minutes": 30,
    },
    "multi_approval": {
        "threshold": 2,
        "roster": [KEY_B, KEY_C],
        "approvers": [
            {"decision": "approved", "approver_identity": KEY_B, "reason": "confirmed by phone",
             "decided_at": "2025-06-30T12:03:10Z", "sla_minutes": 30},
            {"decision": "approved", "approver_identity": KEY_C, "reason": "in budget",
             "decided_at": "2025-06-30T12:04:45Z", "sla_minutes": 30},
        ],
    },
    "redaction": {
        "mode": "commit_and_reveal",
        "markers": [
            {"field_path": "fields.card_number", "algorithm": "blake3-salted", "commitment": "5a" * 32},
        ],
        "merkle_root": "7c" * 32,
    },
    "guardrail": {
        "findings": [
            {"category": "prompt_injection", "surface": "tool_result", "pattern_id": "pi-ignore-previous",
             "severity": "suspicious"},
        ],
        "decision": "require_approval",
    },
    "trust_level": "L1",
    "action_hash": "",
    "session_id": "sess-2025-06-30-checkout-42",
    "seq": 17,
    "prev_receipt_hash": "ab" * 32,
    "kind": "approved",
    "suspension": {
        "resume_token_hash": "33" * 32,
        "context_ref": {"scheme": "langgraph", "key": "thread-42", "hash": "44" * 16},
        "tool_binding_hash": "55" * 16,
        "policy": {"policy_id": "payments-2025-06", "policy_hash": "66" * 16, "rule": "Payment gate"},
        "approval": {
            "sla": "PT30M",
            "expires_at": "2025-06-30T12:30:00Z",
            "on_timeout": "escalate",
            "approver_pubkeys": [KEY_B],
            "escalation": {"after": "PT20M", "to": ["finance-oncall", "cfo"]},
        },
    },
    "key_rotation": {"role": "decision", "outgoing_public_key": KEY_C, "incoming_public_key": KEY_A},
    "nonce": "n-5f2c9e1a7b3d4c60",
    "time_anchor": {"kind": "rfc3161", "token_b64": "MIIC" + "QUJD" * 6, "tsa": "tsa.example.net",
                    "anchored_hash": "77" * 32},
    "anchor_policy": "required",
    "attestation": {"kind": "tee", "evidence": "ZXZpZGVuY2U=", "bound_field": "action_hash",
                    "collateral": ["cert-chain-1", "crl-2025-06"]},
    "metrics": {
        "duration_ms": 412,
        "status": "ok",
        "status_code": 200,
        "tokens_in": 1840,
        "tokens_out": 212,
        "token_source": "provider_reported",
        "rate_card_id": "rc-2025-06",
        "bytes_in": 2048,
        "bytes_out": 512,
        "retries": 1,
    },
}


def compact(doc) -> bytes:
    return json.dumps(doc, separators=(",", ":"), ensure_ascii=False).encode()


CONTENTS = {"typical": compact(TYPICAL), "full": compact(FULL)}
