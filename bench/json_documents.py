"""Deterministic JSON documents for the JSON benchmarks: one receipt, and a list of
receipts of about 10 MB."""
import json
import random


def receipt(i: int, rng: random.Random) -> dict:
    key = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") for _ in range(43)) + "="
    digest = "".join(rng.choice("0123456789abcdef") for _ in range(64))
    return {
        "alg": "ozra-action/v2+ed25519",
        "content": {
            "action_version": "ozra-action/2.0",
            "captured_at": f"2026-05-{1 + i % 28:02d}T12:{i % 60:02d}:00Z",
            "agent_identity": key,
            "action": {
                "verb": "http_request",
                "domain": "crm",
                "action": "update_contact",
                "ert": {
                    "observed_facts": {
                        "host": "api.example.com",
                        "path": f"/v1/contacts/{i}",
                        "method": "POST",
                        "row_count_estimate": rng.randrange(10_000),
                        "origin": "sdk",
                    },
                    "resource_class": "generic_network",
                    "effect": "transfer_out",
                    "egress": "crosses_trust_boundary",
                    "observability": "wire",
                    "taxonomy_hash": digest,
                },
                "tool_name": "crm.update",
                "target_host": "api.example.com",
                "workflow": "support",
                "account": f"acct-{i % 97}",
                "fields": {
                    "contact_id": i,
                    "note": "Customer asked to change the delivery address; ticket réf. " + str(rng.random()),
                    "amount": round(rng.uniform(0, 10_000), 2),
                    "tags": ["vip", "eu", "renewal"],
                    "nested": {"a": [1, 2, 3, {"b": None, "c": True}], "ratio": rng.random() * 1e-3},
                },
                "result_hash": digest,
            },
            "policy": {
                "rule_id": "crm.allow_updates",
                "rule_display": "allow http_request where workflow == support",
                "matched_conditions": [{"field": "workflow", "op": "eq", "value": "support"}],
                "decision_path": "allow",
            },
            "trust_level": "L0",
            "action_hash": digest,
            "session_id": f"session-{i // 10}",
            "seq": i % 10,
            "prev_receipt_hash": digest[::-1],
            "metrics": {"duration_ms": rng.randrange(5000), "status": "ok", "status_code": 200, "bytes_out": 512},
        },
        "signatures": [
            {"algorithm": "Ed25519", "key_id": "operator", "public_key": key, "signature": key * 2},
        ],
    }


def receipt_text() -> str:
    return json.dumps(receipt(1, random.Random(1)), indent=2, ensure_ascii=False)


def large_text(target_bytes: int = 10 * 1024 * 1024) -> str:
    rng = random.Random(7)
    items = []
    size = 2
    i = 0
    while size < target_bytes:
        text = json.dumps(receipt(i, rng), ensure_ascii=False)
        items.append(text)
        size += len(text.encode()) + 1
        i += 1
    return "[" + ",".join(items) + "]"


def nested_text(target_bytes: int = 220 * 1024) -> str:
    """About `target_bytes` of nested objects, floats and non-ASCII text: records of a
    catalogue with prices, ratios, coordinates and names in several scripts."""
    rng = random.Random(220)
    words = ["straße", "café", "naïve", "ação", "Ελλάδα", "данные", "東京", "안녕", "مرحبا", "emoji 😀", "plain", "text"]
    items = []
    size = 2
    i = 0
    while size < target_bytes:
        item = {
            "id": i,
            "name": " ".join(rng.choice(words) for _ in range(4)),
            "price": round(rng.uniform(0, 1000), 2),
            "ratio": rng.random(),
            "tiny": rng.random() * 1e-9,
            "huge": rng.random() * 1e25,
            "location": {"lat": rng.uniform(-90, 90), "lon": rng.uniform(-180, 180), "label": rng.choice(words)},
            "tags": [rng.choice(words) for _ in range(3)],
            "stock": {"warehouse": {"count": rng.randrange(10_000), "reserved": rng.randrange(100), "weight": rng.uniform(0, 50)}},
            "active": rng.random() < 0.5,
            "note": None,
        }
        text = json.dumps(item, ensure_ascii=False)
        items.append(text)
        size += len(text.encode()) + 1
        i += 1
    return "[" + ",".join(items) + "]"
