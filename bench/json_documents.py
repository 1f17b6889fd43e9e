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


def nested_text(target_bytes: int = 220 * 1024, ensure_ascii: bool = False) -> str:
    """About `target_bytes` of nested objects, floats and non-ASCII text: records of a
    catalogue with prices, ratios, coordinates and names in several scripts. With
    `ensure_ascii`, as json.dumps writes by default: every character outside ASCII as a \\u
    escape."""
    rng = random.Random(220)
    words = ["straße", "café", "naïve", "ação", "Ελλάδα", "данные", "東京", "안녕", "مرحبا", "emoji 😀", "plain", "text"]

    def item(i):
        return {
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

    return records_text(item, target_bytes, ensure_ascii)


def records_text(item, target_bytes: int, ensure_ascii: bool) -> str:
    """A JSON array of item(0), item(1), ... of about `target_bytes` in all."""
    items = []
    size = 2
    while size < target_bytes:
        text = json.dumps(item(len(items)), ensure_ascii=ensure_ascii)
        items.append(text)
        size += len(text.encode()) + 1
    return "[" + ",".join(items) + "]"


# Characters at or above U+E000, whose UTF-16 order differs from their UTF-8 order against
# the supplementary ones: private use, compatibility ideographs, presentation forms, full-
# and half-width forms; and supplementary characters (emoji, ideographs, symbols).
HIGH_BMP = "\ue000\ue0ff\uf8ff\uf900\ufa30\ufb01\ufe30\ufe59\uff01\uff21\uff41\uff76\uffe5"
SUPPLEMENTARY = "\U0001F600\U0001F4E6\U0001F680\U00020000\U0002A700\U0001D11E\U00010400"
CJK = "".join(chr(c) for c in range(0x4E00, 0x4E00 + 400, 3))


def wide_keys_text(target_bytes: int = 200 * 1024) -> str:
    """About `target_bytes` of records whose keys hold characters at or above U+E000 (full-
    width forms, private use, emoji), in an order that differs from record to record."""
    rng = random.Random(34)
    stems = ["名前", "価格", "数量", "住所", "備考", "状態", "item", "note", "税込", "区分"]
    keys = [stem + rng.choice(HIGH_BMP + SUPPLEMENTARY) + rng.choice(HIGH_BMP + SUPPLEMENTARY)
            for stem in stems for _ in range(2)]
    return records_text(
        lambda _: {key: rng.choice([rng.randrange(1000), rng.choice(CJK) * 2, None]) for key in rng.sample(keys, 12)},
        target_bytes,
        ensure_ascii=False,
    )


def escaped_text(target_bytes: int = 200 * 1024) -> str:
    """About `target_bytes` of records of CJK and emoji text as json.dumps writes them by
    default: every character outside ASCII as a \\u escape (emoji as surrogate pairs)."""
    rng = random.Random(35)
    alphabet = CJK + SUPPLEMENTARY + "、。"

    def text(length):
        return "".join(rng.choice(alphabet) for _ in range(length))

    return records_text(
        lambda i: {"id": i, "title": text(12), "body": text(80), "tags": [text(3) for _ in range(3)]},
        target_bytes,
        ensure_ascii=True,
    )


def cjk_note_content(base: dict, note_bytes: int = 1024 * 1024) -> bytes:
    """An action content (`base`, compact, raw UTF-8) whose fields.note is `note_bytes` of
    CJK text."""
    rng = random.Random(36)
    note = "".join(rng.choice(CJK) for _ in range(note_bytes // 3))
    doc = json.loads(json.dumps(base))
    doc["action"]["fields"]["note"] = note
    return json.dumps(doc, separators=(",", ":"), ensure_ascii=False).encode()
