"""action_canonical_bytes, action_content_hash and link_hash.

The expectations come from outside the module: the rfc8785 package canonicalizes the
same content (as a plain dict without `action_hash`) and the blake3 package hashes it.
"""

import copy
import json
import random
import struct

import blake3
import pytest
import rfc8785
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from ozra import _core

PREFIX = "parse ActionContent: "

# ---------------------------------------------------------------------------------------
# Fixtures: one content with only its required members (every text empty), one with every
# member set. Both are in written form: no null at the top level, no false flag, no empty
# `collateral` or `argv_tokens`, so the dict is exactly what the module writes and hashes.

MINIMAL = {
    "action_version": "",
    "captured_at": "",
    "agent_identity": "",
    "action": {"verb": "llm_call", "tool_name": "", "workflow": "", "account": "", "fields": {}},
    "policy": {"rule_id": "", "rule_display": "", "matched_conditions": [], "decision_path": "allow"},
    "trust_level": "L0",
    "action_hash": "",
}

FULL = {
    "action_version": "ozra-action/2.0",
    "captured_at": "2025-01-02T03:04:05Z",
    "agent_identity": "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=",
    "action": {
        "verb": "payment",
        "domain": "payments",
        "action": "card_charge",
        "ert": {
            "observed_facts": {
                "host": "api.pay.example",
                "path": "/v1/charges",
                "realpath": "/srv/charges",
                "method": "POST",
                "argv_tokens": ["pay", "--now"],
                "row_count_estimate": 0,
                "is_payment": True,
                "is_secret": True,
                "is_identity_change": True,
                "is_model_call": True,
                "effect_destructive": True,
                "is_local_compute": True,
                "origin": "payment_sdk",
                "observed_via": "http_delete",
                "has_file_body": True,
                "mcp_server": "srv",
            },
            "resource_class": "payment_endpoint",
            "effect": "spend",
            "egress": "crosses_trust_boundary",
            "observability": "wire",
            "taxonomy_hash": "ab" * 32,
        },
        "mandate": {
            "mandate_id": "m-1",
            "mandate_hash": "cd" * 32,
            "verdict": "valid",
            "payee": "shop",
            "amount_minor": 18446744073709551615,
            "currency": "EUR",
        },
        "tool_name": "stripe.charge",
        "target_host": "api.pay.example",
        "workflow": "checkout",
        "account": "acct-7",
        "fields": {
            "b": 1,
            "a": [None, True, False, -5, 1.5, 1e16, 1.0, {"x": "\u00e9\u001f/\u007f\"\\"}],
            "action_hash": "nested members of this name stay",
            "time_anchor": {},
            "big": 9007199254740993,
            "\U0001f600": "astral key",
            "\ue000": "private-use key",
        },
        "result_hash": "ef" * 32,
        "error": "boom",
    },
    "policy": {
        "rule_id": "r1",
        "rule_display": "payments need approval",
        "matched_conditions": [
            {"field": "amount", "op": "gt", "value": 100},
            {"field": "note", "op": "eq", "value": None},
        ],
        "decision_path": "require_approval",
    },
    "approver_decision": {
        "decision": "approved",
        "approver_identity": "alice",
        "reason": "fine",
        "decided_at": "2025-01-02T03:05:00Z",
        "sla_minutes": 0,
    },
    "multi_approval": {
        "threshold": 2,
        "roster": ["k1", "k2", "k3"],
        "approvers": [
            {"decision": "approved", "approver_identity": "k1", "reason": "", "decided_at": "t1", "sla_minutes": 30},
            {"decision": "rejected", "approver_identity": "k2", "reason": "no", "decided_at": "t2"},
        ],
    },
    "redaction": {
        "mode": "commit_and_reveal",
        "markers": [{"field_path": "fields.card", "algorithm": "blake3-salted", "commitment": "00" * 32}],
        "merkle_root": "11" * 32,
    },
    "guardrail": {
        "findings": [
            {"category": "prompt_injection", "surface": "tool_description", "pattern_id": "p1", "severity": "suspicious"},
            {
                "category": "tool_poisoning",
                "surface": {"argument": {"path": ""}},
                "pattern_id": "p2",
                "severity": "malicious",
            },
        ],
        "decision": "block",
    },
    "trust_level": "L1",
    "action_hash": "99" * 32,
    "session_id": "sess-1",
    "seq": 18446744073709551615,
    "prev_receipt_hash": "22" * 32,
    "kind": "key_rotation",
    "suspension": {
        "resume_token_hash": "33" * 32,
        "context_ref": {"scheme": "langgraph", "key": "k", "hash": "44" * 32},
        "tool_binding_hash": "55" * 32,
        "policy": {"policy_id": "pid", "policy_hash": "66" * 32, "rule": "Payment gate"},
        "approval": {
            "sla": "PT1H",
            "expires_at": "2025-01-02T04:00:00Z",
            "on_timeout": "escalate",
            "approver_pubkeys": ["k1"],
            "escalation": {"after": "PT30M", "to": ["boss"]},
        },
    },
    "key_rotation": {"role": "decision", "outgoing_public_key": "old", "incoming_public_key": "new"},
    "nonce": "n-1",
    "time_anchor": {"kind": "rfc3161", "token_b64": "AAAA", "tsa": "tsa.example", "anchored_hash": "77" * 32},
    "anchor_policy": "required",
    "attestation": {"kind": "tee", "evidence": "ev", "bound_field": "action_hash", "collateral": ["c1", "c2"]},
    "metrics": {
        "duration_ms": 4294967295,
        "status": "ok",
        "status_code": 200,
        "tokens_in": 1,
        "tokens_out": 2,
        "token_source": "provider_reported",
        "rate_card_id": "rc",
        "bytes_in": 3,
        "bytes_out": 4,
        "retries": 0,
    },
}

MEMBERS = list(FULL)  # the 22 members in declaration order
assert len(MEMBERS) == 22


def encode(doc, **kwargs) -> bytes:
    """Compact unless an indent is asked for, so that byte positions are easy to count."""
    if "indent" not in kwargs:
        kwargs["separators"] = (",", ":")
    return json.dumps(doc, ensure_ascii=False, **kwargs).encode()


def as_doubles(value):
    """RFC 8785 writes every number through its double; the rfc8785 package refuses
    integers outside the exactly representable range instead, so convert those first."""
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, int):
        return float(value) if abs(value) > 2**53 - 1 else value
    if isinstance(value, list):
        return [as_doubles(v) for v in value]
    if isinstance(value, dict):
        return {k: as_doubles(v) for k, v in value.items()}
    return value


def oracle_bytes(doc, drop=("action_hash",)) -> bytes:
    return rfc8785.dumps(as_doubles({k: v for k, v in doc.items() if k not in drop}))


def oracle_hash(doc) -> str:
    return blake3.blake3(oracle_bytes(doc)).hexdigest()


def oracle_link_hash(doc) -> str:
    session = doc.get("session_id", "").encode()
    action_hash = doc["action_hash"].encode()
    data = b"ozra-rcpt-chain/v1\x00"
    data += struct.pack("<Q", len(session)) + session
    data += struct.pack("<Q", 8) + struct.pack("<Q", doc.get("seq", 0))
    data += struct.pack("<Q", len(action_hash)) + action_hash
    return blake3.blake3(data).hexdigest()


FIXTURES = pytest.mark.parametrize("doc", [MINIMAL, FULL], ids=["minimal", "full"])

# ---------------------------------------------------------------------------------------
# Canonical bytes and the action hash against the independent computation.


def test_minimal_canonical_bytes_literal():
    assert _core.action_canonical_bytes(encode(MINIMAL)) == (
        b'{"action":{"account":"","fields":{},"tool_name":"","verb":"llm_call","workflow":""},'
        b'"action_version":"","agent_identity":"","captured_at":"",'
        b'"policy":{"decision_path":"allow","matched_conditions":[],"rule_display":"","rule_id":""},'
        b'"trust_level":"L0"}'
    )


@FIXTURES
def test_canonical_bytes_and_hash_match_oracle(doc):
    data = encode(doc)
    assert _core.action_canonical_bytes(data) == oracle_bytes(doc)
    assert _core.action_content_hash(data) == oracle_hash(doc)
    assert _core.link_hash(data) == oracle_link_hash(doc)


def test_integers_above_2_53_collapse_to_doubles():
    data = _core.action_canonical_bytes(encode(FULL))
    # The exact integers are kept by the reader and writer; only the canonical form goes
    # through doubles, as RFC 8785 prescribes.
    assert b'"seq":18446744073709552000' in data
    assert b'"amount_minor":18446744073709552000' in data
    assert b'"big":9007199254740992' in data
    doc = copy.deepcopy(FULL)
    doc["seq"] = 18446744073709551614  # the same double
    assert _core.action_content_hash(encode(doc)) == _core.action_content_hash(encode(FULL))
    doc["seq"] = 2**53 - 1
    assert _core.action_content_hash(encode(doc)) != _core.action_content_hash(encode(FULL))


@FIXTURES
def test_hash_ignores_order_layout_nulls_and_form(doc):
    expected = _core.action_content_hash(encode(doc))
    shuffled = list(doc.items())
    random.Random(7).shuffle(shuffled)
    with_nulls = dict(shuffled)
    for name in MEMBERS:
        with_nulls.setdefault(name, None)
    array_form = [doc.get(name) for name in MEMBERS]
    variants = [
        encode(dict(shuffled)),
        encode(doc, indent=4),
        b" \t\r\n" + encode(doc, indent="\t") + b"\n\r\t ",
        encode(with_nulls),
        encode(array_form),
    ]
    for data in variants:
        assert _core.action_content_hash(data) == expected
        assert _core.action_canonical_bytes(data) == oracle_bytes(doc)


def test_hash_ignores_action_hash_but_link_hash_does_not():
    doc = copy.deepcopy(FULL)
    doc["action_hash"] = "something else"
    assert _core.action_canonical_bytes(encode(doc)) == _core.action_canonical_bytes(encode(FULL))
    assert _core.link_hash(encode(doc)) != _core.link_hash(encode(FULL))
    assert _core.link_hash(encode(doc)) == oracle_link_hash(doc)


def test_nested_action_hash_and_time_anchor_are_hashed():
    doc = copy.deepcopy(FULL)
    doc["action"]["fields"]["action_hash"] = "changed"
    assert _core.action_content_hash(encode(doc)) != _core.action_content_hash(encode(FULL))
    doc = copy.deepcopy(FULL)
    doc["time_anchor"]["tsa"] = "other"
    assert _core.action_content_hash(encode(doc)) != _core.action_content_hash(encode(FULL))


def test_defaults_spelled_out_hash_like_their_absence():
    doc = copy.deepcopy(FULL)
    doc["attestation"]["collateral"] = []
    spelled = copy.deepcopy(doc)
    spelled["action"]["ert"]["observed_facts"]["argv_tokens"] = []
    del doc["attestation"]["collateral"]
    doc["action"]["ert"]["observed_facts"]["argv_tokens"] = ["x"]
    spelled["action"]["ert"]["observed_facts"]["argv_tokens"] = ["x"]
    # An empty collateral is left out; so is an unknown member of a skipping record.
    spelled["action"]["extra"] = {"ignored": [1, 2]}
    assert _core.action_canonical_bytes(encode(spelled)) == oracle_bytes(doc)


# ---------------------------------------------------------------------------------------
# Link hash: the 116-byte example (session "s", seq 2, a 64-digit action hash).


def test_link_hash_116_byte_example():
    action_hash = "0123456789abcdef" * 4
    doc = dict(MINIMAL, session_id="s", seq=2, action_hash=action_hash)
    framed = (
        b"ozra-rcpt-chain/v1\x00"
        + bytes.fromhex("0100000000000000")
        + b"s"
        + bytes.fromhex("0800000000000000")
        + bytes.fromhex("0200000000000000")
        + bytes.fromhex("4000000000000000")
        + action_hash.encode()
    )
    assert len(framed) == 116
    assert _core.link_hash(encode(doc)) == blake3.blake3(framed).hexdigest()


@pytest.mark.parametrize(
    "a, b",
    [
        ({}, {"session_id": ""}),
        ({}, {"seq": 0}),
        ({"session_id": None, "seq": None}, {"session_id": "", "seq": 0}),
    ],
)
def test_link_hash_absent_equals_empty(a, b):
    assert _core.link_hash(encode(dict(MINIMAL, **a))) == _core.link_hash(encode(dict(MINIMAL, **b)))


# ---------------------------------------------------------------------------------------
# Generated contents.

TEXT = st.text(alphabet=st.characters(blacklist_categories=("Cs",)), max_size=12)
U32 = st.integers(0, 2**32 - 1)
U64 = st.integers(0, 2**64 - 1)
JSON_SCALAR = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(-(2**63), 2**64 - 1),
    st.floats(allow_nan=False, allow_infinity=False),
    TEXT,
)
JSON_VALUE = st.recursive(
    JSON_SCALAR,
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.dictionaries(TEXT, inner, max_size=4)),
    max_leaves=12,
)


def optional_members(draw, **members):
    """Each member present or absent, as the draw decides."""
    return {k: draw(v) for k, v in members.items() if draw(st.booleans())}


@st.composite
def approver_records(draw):
    rec = {
        "decision": draw(st.sampled_from(["approved", "rejected", "escalated"])),
        "approver_identity": draw(TEXT),
        "reason": draw(TEXT),
        "decided_at": draw(TEXT),
    }
    rec.update(optional_members(draw, sla_minutes=U32))
    return rec


@st.composite
def observed_facts(draw):
    facts = optional_members(
        draw,
        host=TEXT,
        path=TEXT,
        realpath=TEXT,
        method=st.sampled_from(["GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH", "DELETE"]),
        argv_tokens=st.lists(TEXT, min_size=1, max_size=3),
        row_count_estimate=U64,
        is_payment=st.just(True),
        is_secret=st.just(True),
        is_identity_change=st.just(True),
        is_model_call=st.just(True),
        effect_destructive=st.just(True),
        is_local_compute=st.just(True),
        origin=st.sampled_from(
            ["browser_driver", "browser_form", "messaging_sdk", "payment_sdk", "agent_protocol", "storage_sdk", "sdk", "proxy"]
        ),
        observed_via=st.sampled_from(["fs_hook", "object_sdk", "sql_proxy", "iac_tool", "http_delete"]),
        has_file_body=st.just(True),
        mcp_server=TEXT,
    )
    order = list(FULL["action"]["ert"]["observed_facts"])
    return {k: facts[k] for k in order if k in facts}


@st.composite
def action_details(draw):
    ert = st.fixed_dictionaries(
        {
            "observed_facts": observed_facts(),
            "resource_class": TEXT,
            "effect": st.sampled_from(["observe", "mutate", "destroy", "transfer_out", "spend", "grant", "effect_unknown"]),
            "egress": st.sampled_from(["local", "crosses_trust_boundary", "crosses_unknown"]),
            "observability": st.sampled_from(["wire", "args", "symbol", "blind"]),
            "taxonomy_hash": TEXT,
        }
    )
    mandate = st.fixed_dictionaries(
        {
            "mandate_id": TEXT,
            "mandate_hash": TEXT,
            "verdict": st.sampled_from(["valid", "invalid", "absent"]),
            "payee": TEXT,
            "amount_minor": U64,
            "currency": TEXT,
        }
    )
    detail = {"verb": draw(st.sampled_from(["llm_call", "tool_call", "http_request", "payment", "data_export", "account_change", "delete"]))}
    detail.update(optional_members(draw, domain=TEXT, action=TEXT, ert=ert, mandate=mandate))
    detail["tool_name"] = draw(TEXT)
    detail.update(optional_members(draw, target_host=TEXT))
    detail["workflow"] = draw(TEXT)
    detail["account"] = draw(TEXT)
    detail["fields"] = draw(st.dictionaries(TEXT, JSON_VALUE, max_size=4))
    detail.update(optional_members(draw, result_hash=TEXT, error=TEXT))
    return detail


@st.composite
def contents(draw):
    policy = {
        "rule_id": draw(TEXT),
        "rule_display": draw(TEXT),
        "matched_conditions": draw(
            st.lists(st.fixed_dictionaries({"field": TEXT, "op": TEXT, "value": JSON_VALUE}), max_size=2)
        ),
        "decision_path": draw(st.sampled_from(["allow", "block", "redact", "require_approval"])),
    }
    metrics = {"duration_ms": draw(U32), "status": draw(st.sampled_from(["ok", "client_error", "server_error", "timeout", "refused", "error"]))}
    metrics.update(
        optional_members(
            draw,
            status_code=U32,
            tokens_in=U32,
            tokens_out=U32,
            token_source=st.sampled_from(["provider_reported", "estimated"]),
            rate_card_id=TEXT,
            bytes_in=U32,
            bytes_out=U32,
            retries=U32,
        )
    )
    doc = {
        "action_version": draw(TEXT),
        "captured_at": draw(TEXT),
        "agent_identity": draw(TEXT),
        "action": draw(action_details()),
        "policy": policy,
    }
    doc.update(
        optional_members(
            draw,
            approver_decision=approver_records(),
            multi_approval=st.fixed_dictionaries(
                {"threshold": U32, "roster": st.lists(TEXT, max_size=3), "approvers": st.lists(approver_records(), max_size=2)}
            ),
        )
    )
    doc["trust_level"] = draw(st.sampled_from(["L0", "L1"]))
    doc["action_hash"] = draw(TEXT)
    doc.update(
        optional_members(
            draw,
            session_id=TEXT,
            seq=U64,
            prev_receipt_hash=TEXT,
            kind=st.sampled_from(["action", "suspended", "approved", "denied", "expired", "escalated", "completed", "key_rotation"]),
            key_rotation=st.fixed_dictionaries(
                {"role": st.sampled_from(["producer", "decision"]), "outgoing_public_key": TEXT, "incoming_public_key": TEXT}
            ),
            nonce=TEXT,
            time_anchor=st.fixed_dictionaries({"kind": TEXT, "token_b64": TEXT, "tsa": TEXT, "anchored_hash": TEXT}),
            anchor_policy=st.just("required"),
            attestation=st.fixed_dictionaries(
                {"kind": TEXT, "evidence": TEXT, "bound_field": TEXT},
                optional={"collateral": st.lists(TEXT, min_size=1, max_size=2)},
            ),
            metrics=st.just(metrics),
        )
    )
    return {k: doc[k] for k in MEMBERS if k in doc}


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(contents(), st.randoms(use_true_random=False))
def test_generated_contents_match_oracle(doc, rnd):
    data = encode(doc)
    assert _core.action_canonical_bytes(data) == oracle_bytes(doc)
    assert _core.action_content_hash(data) == oracle_hash(doc)
    assert _core.link_hash(data) == oracle_link_hash(doc)
    shuffled = list(doc.items())
    rnd.shuffle(shuffled)
    assert _core.action_content_hash(encode(dict(shuffled), indent=2)) == oracle_hash(doc)


# ---------------------------------------------------------------------------------------
# Bad input: the caller's prefix, the reader's message and its position; never a crash.

REQUIRED_FRONT = b'{"action_version":"x","captured_at":"t","agent_identity":"a","action":{}}'
UNKNOWN_CONTENT = (
    "unknown field `content`, expected one of `action_version`, `captured_at`, `agent_identity`, `action`, "
    "`policy`, `approver_decision`, `multi_approval`, `redaction`, `guardrail`, `trust_level`, `action_hash`, "
    "`session_id`, `seq`, `prev_receipt_hash`, `kind`, `suspension`, `key_rotation`, `nonce`, `time_anchor`, "
    "`anchor_policy`, `attestation`, `metrics`"
)


def with_member(name, raw: bytes) -> bytes:
    """The minimal content with one member's value replaced by raw JSON text."""
    body = encode(MINIMAL)[:-1]
    return body + b',"' + name.encode() + b'":' + raw + b"}"


def minimal_array(n: int) -> bytes:
    return encode([MINIMAL.get(name) for name in MEMBERS][:n])


NO_TRUST_LEVEL = encode(MINIMAL).replace(b'"trust_level":"L0",', b"")

BAD = [
    (b"", "EOF while parsing a value at line 1 column 0"),
    (b"   ", "EOF while parsing a value at line 1 column 3"),
    (b"{}", "missing field `action_version` at line 1 column 2"),
    (b"[]", "invalid length 0, expected struct ActionContent with 22 elements at line 1 column 2"),
    (b"null", "invalid type: null, expected struct ActionContent at line 1 column 4"),
    (b'"x"', 'invalid type: string "x", expected struct ActionContent at line 1 column 3'),
    (b'{"action_version":5}', "invalid type: integer `5`, expected a string at line 1 column 19"),
    (b'{"action_version":null}', "invalid type: null, expected a string at line 1 column 22"),
    (b'{"action_version":"x","action_version":"y"}', "duplicate field `action_version` at line 1 column 38"),
    (b'{"content" : 1}', UNKNOWN_CONTENT + " at line 1 column 11"),
    # The key is judged before its value, however malformed.
    (b'{"content":[', UNKNOWN_CONTENT + " at line 1 column 10"),
    (b'{"Seq":1}', "unknown field `Seq`, expected one of " + UNKNOWN_CONTENT.split("one of ", 1)[1] + " at line 1 column 6"),
    (REQUIRED_FRONT, "missing field `verb` at line 1 column 72"),
    (b'{\n  "action_version": 5\n}', "invalid type: integer `5`, expected a string at line 2 column 21"),
    (b'{"action_version"}', "expected `:` at line 1 column 18"),
    (b'{"action_version"', "EOF while parsing an object at line 1 column 17"),
    (b'{"action_version":"x",}', "trailing comma at line 1 column 23"),
    (encode(MINIMAL) + b" x", f"trailing characters at line 1 column {len(encode(MINIMAL)) + 2}"),
    (minimal_array(6), f"invalid length 9, expected struct ActionContent with 22 elements at line 1 column {len(minimal_array(6))}"),
    (minimal_array(10), f"invalid length 10, expected struct ActionContent with 22 elements at line 1 column {len(minimal_array(10))}"),
    (NO_TRUST_LEVEL, f"missing field `trust_level` at line 1 column {len(NO_TRUST_LEVEL)}"),
    (with_member("seq", b"-1"), "invalid value: integer `-1`, expected u64"),
    (with_member("seq", b"1.5"), "invalid type: floating point `1.5`, expected u64"),
    (with_member("seq", b'"1"'), 'invalid type: string "1", expected u64'),
    (with_member("kind", b'"Action"'), "unknown variant `Action`, expected one of `action`, `suspended`, `approved`, `denied`, `expired`, `escalated`, `completed`, `key_rotation`"),
    (with_member("kind", b"nul,"), "expected ident"),
    (with_member("anchor_policy", b'"best_effort"'), "unknown variant `best_effort`, expected `required`"),
    (with_member("metrics", b'{"duration_ms":1,"status":"ok","duration":2}'), "unknown field `duration`, expected one of `duration_ms`, `status`, `status_code`, `tokens_in`, `tokens_out`, `token_source`, `rate_card_id`, `bytes_in`, `bytes_out`, `retries`"),
    (with_member("metrics", b'{"duration_ms":4294967296,"status":"ok"}'), "invalid value: integer `4294967296`, expected u32"),
    (with_member("metrics", b'{"status":null,"duration_ms":1}'), "expected value"),
    (with_member("time_anchor", b'["rfc3161","b","t"]'), "invalid length 3, expected struct TimeAnchor with 4 elements"),
    (with_member("key_rotation", b'{"role":"Producer"}'), "unknown variant `Producer`, expected `producer` or `decision`"),
    (with_member("attestation", b'{"kind":"k","evidence":"e","bound_field":"b","collateral":null}'), "invalid type: null, expected a sequence"),
    (with_member("nonce", b'"\xff"'), "invalid unicode code point"),
    (with_member("nonce", b"[1]"), "invalid type: sequence, expected a string"),
]


@pytest.mark.parametrize("data, message", BAD)
@pytest.mark.parametrize("fn", [_core.action_canonical_bytes, _core.action_content_hash, _core.link_hash])
def test_bad_content_reports_reader_message(fn, data, message):
    with pytest.raises(_core.OzraCanonicalizeError) as err:
        fn(data)
    text = err.value.args[0]
    assert len(err.value.args) == 1
    assert text.startswith(PREFIX + message), text
    assert " at line " in text


def test_nesting_inside_kept_and_skipped_values():
    deep = b"[" * 200 + b"]" * 200
    doc = copy.deepcopy(MINIMAL)
    kept = encode(doc).replace(b'"fields":{}', b'"fields":{"d":' + deep + b"}")
    with pytest.raises(_core.OzraCanonicalizeError, match="recursion limit exceeded"):
        _core.action_content_hash(kept)
    skipped = encode(doc).replace(b'"fields":{}', b'"fields":{},"extra":' + deep)
    assert _core.action_content_hash(skipped) == oracle_hash(MINIMAL)


def test_invalid_utf8_in_skipped_value_is_accepted():
    skipped = encode(MINIMAL).replace(b'"fields":{}', b'"fields":{},"extra":"\xff"')
    assert _core.action_content_hash(skipped) == oracle_hash(MINIMAL)


@pytest.mark.parametrize("fn", [_core.action_canonical_bytes, _core.action_content_hash, _core.link_hash])
@pytest.mark.parametrize("arg", [encode(MINIMAL).decode(), bytearray(encode(MINIMAL)), None])
def test_content_json_must_be_bytes(fn, arg):
    with pytest.raises(TypeError, match="argument 'content_json'"):
        fn(arg)


def test_bytes_subclass_and_keyword_accepted():
    class B(bytes):
        pass

    assert _core.action_content_hash(content_json=B(encode(MINIMAL))) == oracle_hash(MINIMAL)


@settings(max_examples=300, deadline=None)
@given(st.data())
def test_mutated_contents_never_crash(data):
    """Any byte string gives a result or the caller's error, never anything else."""
    base = bytearray(data.draw(st.sampled_from([encode(MINIMAL), encode(FULL), encode(FULL, indent=1)])))
    for _ in range(data.draw(st.integers(1, 4))):
        pos = data.draw(st.integers(0, len(base) - 1))
        action = data.draw(st.integers(0, 2))
        if action == 0:
            base[pos] = data.draw(st.integers(0, 255))
        elif action == 1:
            del base[pos]
        else:
            base.insert(pos, data.draw(st.sampled_from(b'{}[]",:nul0-e\\')))
    for fn in (_core.action_canonical_bytes, _core.action_content_hash, _core.link_hash):
        try:
            fn(bytes(base))
        except _core.OzraCanonicalizeError as err:
            assert err.args[0].startswith(PREFIX)
            assert " at line " in err.args[0]
