"""classify, is_destructive and catalog_action_verbs."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from ozra import _core


@pytest.mark.parametrize(
    "verb, expected",
    [
        ("delete", True),
        ("payment", True),
        ("account_change", True),
        ("Delete", False),
        (" delete", False),
        ("tool_call", False),
        ("", False),
        ("drop", False),
    ],
)
def test_is_destructive(verb, expected):
    assert _core.is_destructive(verb) is expected


def test_is_destructive_takes_only_str():
    with pytest.raises(TypeError, match="coarse_verb"):
        _core.is_destructive(b"delete")


# Every fine action of the built-in catalog with its coarse verb, in catalog order.
CATALOG = [
    ("llm_completion", "llm_call"),
    ("embedding_request", "llm_call"),
    ("agent_delegation", "llm_call"),
    ("tool_plan_emitted", "llm_call"),
    ("memory_write", "tool_call"),
    ("shell_exec", "tool_call"),
    ("run_code", "tool_call"),
    ("package_install", "tool_call"),
    ("datastore_read", "tool_call"),
    ("process_control", "tool_call"),
    ("navigate", "http_request"),
    ("click", "tool_call"),
    ("type_text", "tool_call"),
    ("key_press", "tool_call"),
    ("clipboard", "tool_call"),
    ("submit_form", "http_request"),
    ("observe_page", "tool_call"),
    ("http_read", "http_request"),
    ("http_write", "http_request"),
    ("send_message", "http_request"),
    ("read_message", "http_request"),
    ("authorize_payment", "payment"),
    ("refund_payment", "payment"),
    ("change_billing", "payment"),
    ("export", "data_export"),
    ("bulk_read", "data_export"),
    ("share_external", "data_export"),
    ("read_secret", "data_export"),
    ("write_file", "tool_call"),
    ("read_file", "tool_call"),
    ("transfer_object", "http_request"),
    ("change_access", "account_change"),
    ("manage_principal", "account_change"),
    ("change_credential", "account_change"),
    ("create_trigger", "account_change"),
    ("delete_file", "delete"),
    ("delete_remote", "delete"),
    ("db_write", "delete"),
    ("infra_destroy", "delete"),
]


def test_catalog_action_verbs_lists_every_action_in_order():
    verbs = _core.catalog_action_verbs()
    assert type(verbs) is dict
    assert list(verbs.items()) == CATALOG
    # A fresh dict on every call: the caller may change it freely.
    verbs.clear()
    assert len(_core.catalog_action_verbs()) == 39


BUILTIN_EMPTY = {
    "resource_class": "unresolved",
    "effect": "EffectUnknown",
    "egress": "CrossesUnknown",
    "observability": "Blind",
    "coarse_verb": "tool_call",
}


def result(resource_class, effect, egress, observability, coarse_verb):
    return {
        "resource_class": resource_class,
        "effect": effect,
        "egress": egress,
        "observability": observability,
        "coarse_verb": coarse_verb,
    }


@pytest.mark.parametrize(
    "hints, expected",
    [
        (b"{}", BUILTIN_EMPTY),
        (b" [] ", BUILTIN_EMPTY),
        (b'{"fs_path": "/tmp/x"}', result("local_compute", "Mutate", "Local", "Args", "tool_call")),
        (b'{"method": "delete"}', result("destructive_op", "Destroy", "CrossesUnknown", "Wire", "delete")),
        # The method is not trimmed: a leading blank leaves no method at all.
        (b'{"method": " delete"}', BUILTIN_EMPTY),
        (b'{"host": "Api.Unlisted.Example"}',
         result("generic_network", "TransferOut", "CrossesTrustBoundary", "Wire", "http_request")),
        (b'{"host": 5}', BUILTIN_EMPTY),
        (b'{"host": null}', BUILTIN_EMPTY),
        (b'{"host": "a.example", "host": "b.example"}',
         result("generic_network", "TransferOut", "CrossesTrustBoundary", "Wire", "http_request")),
        # Surface and body never give argument tokens here.
        (b'{"surface": "sql_proxy", "body": "DROP TABLE t"}', BUILTIN_EMPTY),
        (b'{"row_count_estimate": 1000}', result("bulk_data", "TransferOut", "CrossesUnknown", "Args", "data_export")),
        (b'{"row_count_estimate": 999}', result("local_compute", "Mutate", "Local", "Args", "tool_call")),
        (b'{"path": "/v1/chat/completions", "method": "POST"}',
         result("model_endpoint", "Observe", "CrossesUnknown", "Wire", "llm_call")),
        (b'{"is_payment": true, "method": "DELETE"}',
         result("payment_endpoint", "Spend", "CrossesUnknown", "Wire", "payment")),
        (b'{"origin": " Payment_SDK "}', result("payment_endpoint", "Spend", "CrossesUnknown", "Args", "payment")),
        (b'{"mcp_server": "files"}', result("unresolved", "EffectUnknown", "CrossesUnknown", "Symbol", "tool_call")),
        (b'{"unknown": 1e400}', None),
    ],
)
def test_classify_builtin(hints, expected):
    if expected is None:
        with pytest.raises(_core.OzraCanonicalizeError, match="^parse raw JSON: number out of range"):
            _core.classify(hints)
        return
    got = _core.classify(hints)
    assert list(got) == list(expected)
    assert got == expected
    assert _core.classify(hints, None) == expected


@pytest.mark.parametrize(
    "hints, message",
    [
        (b"{} x", "parse observed_facts (SignalHints): trailing characters at line 1 column 4"),
        (b"null", "parse observed_facts (SignalHints): invalid type: null, expected struct SignalHints at line 1 column 4"),
        (b'{"method": 1}', "parse observed_facts (SignalHints): invalid type: integer `1`, expected a string at line 1 column 12"),
        (b'{"path": "a", "path": "b"}', "parse observed_facts (SignalHints): duplicate field `path` at line 1 column 20"),
        (b"", "parse observed_facts (SignalHints): EOF while parsing a value at line 1 column 0"),
        # An unknown member is skipped by the hint reader; the plain reading refuses what
        # it cannot keep.
        (b'{"note": "\xff"}', "parse raw JSON: invalid unicode code point at line 1 column 12"),
    ],
)
def test_classify_bad_hints(hints, message):
    with pytest.raises(_core.OzraCanonicalizeError) as caught:
        _core.classify(hints)
    assert caught.value.args == (message,)


TAXONOMY = b"""
[[class]]
id = "anything_hosted"
coarse_verb = "http_request"
effect = "transfer_out"
[[class.predicate]]
kind = "fact_flag"
flag = "has_host"

[[class]]
id = "unresolved"
coarse_verb = "tool_call"
effect = "effect_unknown"
[[class.predicate]]
kind = "always"
"""


def test_classify_with_a_given_taxonomy():
    assert _core.classify(b'{"host": "x"}', TAXONOMY) == result(
        "anything_hosted", "TransferOut", "CrossesTrustBoundary", "Wire", "http_request"
    )
    assert _core.classify(b"{}", taxonomy_src=TAXONOMY)["resource_class"] == "unresolved"


def utf8_reason(data):
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        if e.reason == "unexpected end of data":
            return f"incomplete utf-8 byte sequence from index {e.start}"
        return f"invalid utf-8 sequence of {e.end - e.start} bytes from index {e.start}"
    return None


@pytest.mark.parametrize(
    "src", [b"\xff", b"ok\xe2\x82", b"x\xe2\x82(", b"\xf0\x9f\x98(", b"\xed\xa0\x80", b"\xc0\xaf", b"a" * 10 + b"\xf4\x90"]
)
def test_classify_taxonomy_not_utf8(src):
    with pytest.raises(_core.OzraError) as caught:
        _core.classify(b"{}", src)
    assert caught.value.args == ("taxonomy_src UTF-8: " + utf8_reason(src),)


@given(st.binary(max_size=12))
@settings(max_examples=300, deadline=None)
def test_classify_taxonomy_utf8_texts_match_pythons_decoder(src):
    reason = utf8_reason(src)
    try:
        _core.classify(b"{}", src)
    except _core.OzraError as e:
        message = e.args[0]
        if reason is not None:
            assert message == "taxonomy_src UTF-8: " + reason
        else:
            assert message.startswith("parse taxonomy: ")
    else:
        raise AssertionError("a 12-byte document is never a total taxonomy")


def test_classify_order_of_failures():
    # Bad hints are reported before a bad taxonomy; a bad taxonomy before the plain reading.
    with pytest.raises(_core.OzraCanonicalizeError, match="^parse observed_facts"):
        _core.classify(b"nope", b"\xff")
    with pytest.raises(_core.OzraError, match="^parse taxonomy: taxonomy is not total"):
        _core.classify(b'{"x": 1e400}', b"")
    with pytest.raises(TypeError, match="observed_facts_json"):
        _core.classify("{}")
    with pytest.raises(TypeError, match="taxonomy_src"):
        _core.classify(b"{}", "x")
