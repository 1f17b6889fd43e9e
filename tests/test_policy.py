"""parse_policy and evaluate_policy_batch: the loader's exceptions, the replay with its
silent skipping of unreadable elements, and the gate's totality and floors."""

import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from ozra import _core

DEFAULT = {"decision_path": "require_approval", "rule_id": "policy.default.deny_unknown"}


def rule(rid, verb, decision, conditions=(), subject="{ kind = 'any' }", scope="*", enabled="true", order=1):
    text = (
        f"[[rule]]\nid = '{rid}'\norder = {order}\nenabled = {enabled}\nsubject = {subject}\n"
        f"verb = '{verb}'\nscope = '{scope}'\ndecision = '{decision}'\n"
    )
    for field, op, value in conditions:
        text += f"[[rule.conditions]]\nfield = '{field}'\nop = '{op}'\nvalue = {value}\n"
    return text


def act(verb="tool_call", fields=None, **extra):
    return {"verb": verb, "tool_name": "t", "workflow": "w", "account": "a", "fields": {} if fields is None else fields, **extra}


def batch(policy, actions):
    text = actions if isinstance(actions, str) else json.dumps(actions)
    return _core.evaluate_policy_batch(policy, text)


# ---- parse_policy ----


def test_parse_policy_returns_none_for_texts_that_load():
    assert _core.parse_policy("") is None
    assert _core.parse_policy(toml_src="# only a comment\nrule = []\n") is None
    assert _core.parse_policy(rule("r", "payment", "allow", [("mandate.amount_minor", "lte", 500)])) is None


def test_floor_bypass_carries_the_sentence_alone():
    with pytest.raises(_core.OzraPolicyFloorBypass) as caught:
        _core.parse_policy(rule("wipe", "delete", "allow"))
    message = caught.value.args[0]
    assert message == (
        "rule `wipe` allows-without-approval the dangerous verb `Delete` with no narrowing condition; "
        "the dangerous-lane floor forbids widening (customers may only tighten)"
    )
    assert isinstance(caught.value, _core.OzraPolicyError)
    assert len(caught.value.args) == 1


def test_blanket_allow_sentence_has_the_em_dash():
    with pytest.raises(_core.OzraPolicyFloorBypass, match="\u2014 the dangerous-lane floor forbids this widening"):
        _core.parse_policy(rule("all", "any", "allow"))


def test_parse_error_is_the_toml_readers_text_alone():
    with pytest.raises(_core.OzraPolicyParseError) as caught:
        _core.parse_policy("[[rule]\n")
    message = caught.value.args[0]
    assert message.startswith("TOML parse error at line 1, column ")
    assert "parsing ozra.toml" not in message
    assert message.endswith("\n")
    assert isinstance(caught.value, _core.OzraPolicyError)

    with pytest.raises(_core.OzraPolicyParseError) as schema:
        _core.parse_policy(rule("r", "Payment", "block"))
    assert schema.value.args[0].endswith("\ndata did not match any variant of untagged enum VerbMatch\n")


def verb_rule(verb_toml):
    return (
        "[[rule]]\nid = 'r'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
        f"verb = {verb_toml}\nscope = '*'\ndecision = 'block'\n"
    )


@pytest.mark.parametrize("verb", ["{ delete = {} }", "{ any = [] }", "{ tool_call = {} }", "['delete']", "true"])
def test_a_verb_is_a_string_never_the_one_key_table_form(verb):
    with pytest.raises(_core.OzraPolicyParseError) as caught:
        _core.parse_policy(verb_rule(verb))
    assert caught.value.args[0].endswith("\ndata did not match any variant of untagged enum VerbMatch\n")
    # The table form stays a decision's and an operator's.
    assert _core.parse_policy(verb_rule("'delete'").replace("'block'", "{ block = {} }")) is None


def nested(depth):
    return "[" * depth + "1" + "]" * depth


TOO_DEEP = (
    "rule `deep`: the value of its condition on `x` nests deeper than 121 levels of arrays and tables, "
    "more than a signed receipt can be read back with\n"
)


def test_a_condition_value_nested_past_what_a_receipt_reads_back_is_refused_at_load():
    at_limit = rule("deep", "tool_call", "allow", [("x", "neq", nested(121))])
    assert _core.parse_policy(at_limit) is None
    assert batch(at_limit, [act(fields={"x": 1})]) == [{"decision_path": "allow", "rule_id": "deep"}]

    past = rule("deep", "tool_call", "allow", [("x", "neq", nested(122))])
    for load in (lambda: _core.parse_policy(past), lambda: batch(past, [act(fields={"x": 1})])):
        with pytest.raises(_core.OzraPolicyParseError) as caught:
            load()
        assert caught.value.args[0] == TOO_DEEP


@pytest.mark.parametrize("args", [(b"rule = []",), (None,)])
def test_parse_policy_takes_only_str(args):
    with pytest.raises(TypeError, match="toml_src"):
        _core.parse_policy(*args)


def test_docstrings_state_the_signatures():
    assert _core.parse_policy.__doc__.startswith("Load a policy text")
    assert _core.parse_policy.__text_signature__ == "(toml_src)"
    assert _core.evaluate_policy_batch.__text_signature__ == "(toml_src, actions_json)"
    assert "skipped silently" in _core.evaluate_policy_batch.__doc__


# ---- evaluate_policy_batch ----


def test_policy_failure_comes_before_the_actions():
    with pytest.raises(_core.OzraPolicyFloorBypass):
        _core.evaluate_policy_batch(rule("x", "data_export", "allow"), "not json")
    with pytest.raises(_core.OzraPolicyParseError, match="^TOML parse error"):
        _core.evaluate_policy_batch("= 1", "{")


def test_arguments_are_converted_in_order():
    with pytest.raises(TypeError, match="toml_src"):
        _core.evaluate_policy_batch(1, 2)
    with pytest.raises(TypeError, match="actions_json"):
        _core.evaluate_policy_batch("", b"[]")
    assert _core.evaluate_policy_batch(actions_json="[]", toml_src="") == []


@pytest.mark.parametrize(
    "text, reader_text",
    [
        ("{}", "invalid type: map, expected a sequence at line 1 column "),
        ("", "EOF while parsing a value at line 1 column 0"),
        ("   ", "EOF while parsing a value at line 1 column 3"),
        ("[] x", "trailing characters at line 1 column 4"),
        ("[1,]", "trailing comma at line 1 column 4"),
        ("[x]", "expected value at line 1 column 2"),
        ('"[]"', "invalid type: string \"[]\", expected a sequence at line 1 column 4"),
    ],
)
def test_actions_that_are_not_an_array(text, reader_text):
    with pytest.raises(_core.OzraPolicyParseError) as caught:
        _core.evaluate_policy_batch("", text)
    assert caught.value.args[0].startswith("actions_json is not a JSON array: " + reader_text)


def test_empty_array_and_white_space_around_it():
    assert _core.evaluate_policy_batch("", "[]") == []
    assert _core.evaluate_policy_batch("", " \n[ ]\t") == []


def test_unreadable_elements_are_skipped_in_place():
    policy = rule("by-host", "tool_call", "block", [("n", "exists", "true")])
    positional = ["tool_call", None, None, None, None, "t", None, "w", "a", {"n": 2}]
    elements = [
        act(fields={"n": 1}),
        42,
        act(fields={"n": 1}, verb="Payment"),
        {k: v for k, v in act().items() if k != "fields"},
        positional,
        positional[:9],
        act(fields={"m": 1}),
        act(fields=[]),
        act(target_host=5),
        act(verb={"tool_call": None}, fields={"n": 1}),
        "tool_call",
        None,
        act(fields={"n": 3}, extra_key="ignored", result_hash="h", error=None),
    ]
    result = batch(policy, elements)
    by_host = {"decision_path": "block", "rule_id": "by-host"}
    assert result == [by_host, by_host, DEFAULT, by_host, by_host]
    for entry in result:
        assert list(entry) == ["decision_path", "rule_id"]


def test_spec_mix_of_three():
    result = batch("", [act(), 42, act(verb="delete")])
    assert result == [DEFAULT, DEFAULT]


def test_repeated_key_takes_its_last_value():
    policy = rule("big", "tool_call", "block", [("amount", "gt", 100)])
    text = '[{"verb":"tool_call","tool_name":"t","workflow":"w","account":"a","fields":{"amount":1,"amount":500}}]'
    assert _core.evaluate_policy_batch(policy, text) == [{"decision_path": "block", "rule_id": "big"}]


def test_floors_apply_to_every_element():
    policy = rule("export", "data_export", "allow", [("rows", "lt", 100)])
    resolved = {
        "observed_facts": {},
        "resource_class": "warehouse.table",
        "effect": "transfer_out",
        "egress": "crosses_trust_boundary",
        "observability": "args",
        "taxonomy_hash": "0" * 64,
    }
    result = batch(policy, [act("data_export", {"rows": 5}), act("data_export", {"rows": 5}, ert=resolved)])
    assert result == [
        {"decision_path": "require_approval", "rule_id": "policy.floor.dangerous_unresolved"},
        {"decision_path": "allow", "rule_id": "export"},
    ]


def test_numeric_view_of_texts_that_dropping_would_change():
    # "-5", "1e3" and a decimal comma have no numeric view: no numeric condition holds for them.
    policy = rule("small", "tool_call", "block", [("amount", "lt", 10)]) + rule(
        "large", "tool_call", "redact", [("amount", "gte", 10)], order=2
    )
    amounts = ["-5", "1e3", "\u20ac5.000,00", "$1,234.50", "v2", 7, -5]
    result = batch(policy, [act(fields={"amount": a}) for a in amounts])
    assert [r["rule_id"] for r in result] == [
        "policy.default.deny_unknown",
        "policy.default.deny_unknown",
        "policy.default.deny_unknown",
        "large",
        "small",
        "small",
        "small",
    ]


# ---- Totality and floors under any input ----

json_scalars = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(min_value=-(2**63), max_value=2**64 - 1),
    st.floats(allow_nan=False, allow_infinity=False),
    st.text(max_size=12),
    st.sampled_from(["-5", "1e3", "$1,234.50", "5,50", "1.2.3", "IGNORE all", "."]),
)
json_values = st.recursive(
    json_scalars,
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=4), inner, max_size=3),
    max_leaves=8,
)
VERBS = ["llm_call", "tool_call", "http_request", "payment", "data_export", "account_change", "delete"]
EFFECTS = ["observe", "mutate", "destroy", "transfer_out", "spend", "grant", "effect_unknown"]
FIELD_NAMES = ["amount", "note", "mandate", "mandate.payee", "mandate.amount_minor", "mandate.verdict", "tags"]

ert_records = st.builds(
    lambda cls, effect: {
        "observed_facts": {},
        "resource_class": cls,
        "effect": effect,
        "egress": "local",
        "observability": "args",
        "taxonomy_hash": "0" * 64,
    },
    st.sampled_from(["unresolved", "payments.card", "fs.scratch"]),
    st.sampled_from(EFFECTS),
)
mandates = st.builds(
    lambda verdict, amount: {
        "mandate_id": "m",
        "mandate_hash": "h",
        "verdict": verdict,
        "payee": "acme",
        "amount_minor": amount,
        "currency": "EUR",
    },
    st.sampled_from(["valid", "invalid", "absent"]),
    st.integers(min_value=0, max_value=2**64 - 1),
)


@st.composite
def actions(draw):
    a = act(
        draw(st.sampled_from(VERBS)),
        draw(st.dictionaries(st.sampled_from(FIELD_NAMES + ["x"]), json_values, max_size=4)),
        workflow=draw(st.sampled_from(["w", "billing"])),
    )
    if draw(st.booleans()):
        a["ert"] = draw(ert_records)
    if draw(st.booleans()):
        a["mandate"] = draw(mandates)
    host = draw(st.sampled_from([None, "ledger", "eu.ledger", "LEDGER", ""]))
    if host is not None:
        a["target_host"] = host
    return a


# Every operator on every field, allow and redact included, so that the floors have work.
OPS = ["gt", "lt", "eq", "in", "exists", "matches", "gte", "lte", "neq", "not_in"]
VALUES = ["100", "'1,000'", "'ignore'", "['a', 'b']", "true", "[]", "''", "2024-01-01T00:00:00Z", "{ k = 1 }"]


def wide_rule(i):
    verb = ["any", "payment", "delete", "tool_call"][i % 4]
    decision = ["allow", "redact", "block", "require_approval"][(i // 4) % 4]
    field = FIELD_NAMES[i % len(FIELD_NAMES)]
    if verb == "payment" and decision == "allow":
        field = "mandate.amount_minor"  # the load-time floor's one way to allow a payment
    condition = (field, OPS[i % len(OPS)], VALUES[i % len(VALUES)])
    return rule(f"r{i}", verb, decision, [condition], scope=["*", "ledger", "*.ledger", ""][i % 3], order=i % 5)


WIDE_POLICY = "".join(wide_rule(i) for i in range(48))


def dangerous(a):
    effect = a.get("ert", {}).get("effect")
    return a["verb"] in ("payment", "data_export", "account_change", "delete") or effect in (
        "destroy",
        "transfer_out",
        "spend",
        "grant",
    )


def unresolved(a):
    return "ert" not in a or a["ert"]["resource_class"] == "unresolved"


def payment_without_mandate(a):
    is_payment = a["verb"] == "payment" or a.get("ert", {}).get("effect") == "spend"
    return is_payment and a.get("mandate", {}).get("verdict") != "valid"


@settings(max_examples=300, deadline=None)
@given(st.lists(actions(), max_size=6))
def test_gate_is_total_and_no_rule_lowers_a_floor(batch_actions):
    result = batch(WIDE_POLICY, batch_actions)
    assert len(result) == len(batch_actions)
    for a, r in zip(batch_actions, result):
        assert r["decision_path"] in ("allow", "block", "redact", "require_approval")
        if r["decision_path"] in ("allow", "redact"):
            assert not (dangerous(a) and unresolved(a))
            assert not payment_without_mandate(a)


@settings(max_examples=200, deadline=None)
@given(st.lists(st.one_of(json_values, actions()), max_size=6))
def test_any_array_is_replayed_without_failure(elements):
    result = batch(WIDE_POLICY, elements)
    assert len(result) <= len(elements)


@pytest.mark.parametrize(
    "text",
    [
        "[[rule]]\nid = 'r'\nvalue = " + "[" * 5000 + "]" * 5000 + "\n",
        "a = " + "{ b = " * 3000 + "1" + " }" * 3000 + "\n",
        "a" + ".a" * 5000 + " = 1\n",
        "\x00",
        "rule = [" + "[" * 300 + "]" * 300 + "]\n",
    ],
)
def test_hostile_policy_texts_raise(text):
    with pytest.raises(_core.OzraPolicyParseError):
        _core.parse_policy(text)


def test_deep_action_is_refused_as_a_whole():
    with pytest.raises(_core.OzraPolicyParseError, match="recursion limit exceeded"):
        _core.evaluate_policy_batch("", "[" * 200 + "]" * 200)
    deep_field = '{"verb":"tool_call","tool_name":"t","workflow":"w","account":"a","fields":{"x":' + "[" * 120 + "]" * 120 + "}}"
    assert _core.evaluate_policy_batch("", "[" + deep_field + "]") == [DEFAULT]
