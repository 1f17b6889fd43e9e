"""raw_canonical_jcs: RFC 8785 canonical bytes of any JSON text."""
import json

import pytest
import rfc8785
from hypothesis import given, settings
from hypothesis import strategies as st

from ozra import _core

VECTOR_NAMES = ["arrays", "french", "structures", "unicode", "values", "weird"]


@pytest.mark.parametrize("name", VECTOR_NAMES)
def test_published_vectors_byte_for_byte(vectors, name):
    text = (vectors / "rfc8785" / "input" / f"{name}.json").read_text(encoding="utf-8")
    expected = (vectors / "rfc8785" / "output" / f"{name}.json").read_bytes()
    assert _core.raw_canonical_jcs(text) == expected


@pytest.mark.parametrize(
    "text, expected",
    [
        ('{"b":1,"a":[true,null]}', b'{"a":[true,null],"b":1}'),
        (' {"a" : [1, 2.50]} ', b'{"a":[1,2.5]}'),
        ('{"sig":"x","a":1,"plat_hash":"y"}', b'{"a":1,"plat_hash":"y","sig":"x"}'),
        ("1.0", b"1"),
        ("2.50", b"2.5"),
        ("-0.0", b"0"),
        ("1e21", b"1e+21"),
        ("0.000001", b"0.000001"),
        ("0.0000001", b"1e-7"),
        ("100", b"100"),
        ("-5", b"-5"),
        ("9007199254740993", b"9007199254740992"),
        ("18446744073709551615", b"18446744073709552000"),
        ('"\\u001f\u007f/\u00e9"', b'"\\u001f\x7f/\xc3\xa9"'),
        ('{"a":1,"A":2,"aa":3,"":4}', b'{"":4,"A":2,"a":1,"aa":3}'),
        ('{"\ue000":1,"\U0001F600":2}', '{"\U0001F600":2,"\ue000":1}'.encode()),
        ('{"a":1,"b":2,"a":3}', b'{"a":3,"b":2}'),
        ("1e-400", b"0"),
    ],
)
def test_worked_examples(text, expected):
    assert _core.raw_canonical_jcs(text) == expected


@pytest.mark.parametrize(
    "text, message",
    [
        ("{}{}", "parse JSON value: trailing characters at line 1 column 3"),
        ("", "parse JSON value: EOF while parsing a value at line 1 column 0"),
        ("[1,]", "parse JSON value: trailing comma at line 1 column 4"),
        ('{"a":\n  nul}', "parse JSON value: expected ident at line 2 column 6"),
        ("1e400", "parse JSON value: number out of range at line 1 column 5"),
        ('"\\ud800"', "parse JSON value: unexpected end of hex escape at line 1 column 8"),
        ("[" * 128 + "]" * 128, "parse JSON value: recursion limit exceeded at line 1 column 128"),
        ("NaN", "parse JSON value: expected value at line 1 column 1"),
    ],
)
def test_unreadable_text_is_refused_with_its_position(text, message):
    with pytest.raises(_core.OzraCanonicalizeError) as info:
        _core.raw_canonical_jcs(text)
    assert info.value.args == (message,)


def test_only_str_is_accepted():
    with pytest.raises(TypeError, match="value_json"):
        _core.raw_canonical_jcs(b"{}")


def test_deep_and_large_inputs_do_not_crash():
    assert _core.raw_canonical_jcs("[" * 127 + "]" * 127) == ("[" * 127 + "]" * 127).encode()
    with pytest.raises(_core.OzraCanonicalizeError):
        _core.raw_canonical_jcs("[" * 1_000_000)
    big = "[" + ",".join(str(i) for i in range(200_000)) + "]"
    assert _core.raw_canonical_jcs(big) == big.encode()


# Values that the rfc8785 package can canonicalize: integers within its safe range, finite
# floats, any text.
json_scalars = (
    st.none()
    | st.booleans()
    | st.integers(min_value=-(2**53) + 1, max_value=2**53 - 1)
    | st.floats(allow_nan=False, allow_infinity=False)
    | st.text()
)
json_values = st.recursive(
    json_scalars,
    lambda children: st.lists(children, max_size=6) | st.dictionaries(st.text(max_size=8), children, max_size=6),
    max_leaves=40,
)


@settings(max_examples=400, deadline=None)
@given(json_values, st.booleans())
def test_agrees_with_the_rfc8785_package(value, ascii_only):
    text = json.dumps(value, ensure_ascii=ascii_only)
    assert _core.raw_canonical_jcs(text) == rfc8785.dumps(value)


@settings(max_examples=300, deadline=None)
@given(st.floats(allow_nan=False, allow_infinity=False))
def test_numbers_agree_with_the_rfc8785_package(number):
    assert _core.raw_canonical_jcs(repr(number)) == rfc8785.dumps(number)


@settings(max_examples=200, deadline=None)
@given(json_values)
def test_general_road_agrees_with_the_rfc8785_package(value):
    # A leading number that rounds to zero sends the text through the reader and the
    # value, not the one-pass canonicalizer.
    text = "[1e-400," + json.dumps(value) + "]"
    assert _core.raw_canonical_jcs(text) == b"[0," + rfc8785.dumps(value) + b"]"


# Records of one kind: objects with the same keys in the same places, then with one key
# changed. Some keys share their first eight bytes (the one-pass code remembers a key order
# by those bytes) and some differ past them in characters whose UTF-16 order is not their
# UTF-8 order.
record_keys = st.sampled_from(
    ["id", "name", "b", "a", "é", "\ue000", "\U0001F600", "location", "location_", "location\ue000",
     "location\U0001F600", "longer_key_one", "longer_key_two", "longer_k"]
)


@settings(max_examples=300, deadline=None)
@given(st.lists(record_keys, unique=True, min_size=2, max_size=9), st.lists(st.tuples(st.integers(0, 8), record_keys), max_size=5))
def test_records_of_one_kind_agree_with_the_rfc8785_package(keys, changes):
    rows = [{key: i for i, key in enumerate(keys)} for _ in range(2)]
    for at, key in changes:
        changed = list(keys)
        changed[at % len(changed)] = key
        rows += [{k: i for i, k in enumerate(changed)}, {k: i for i, k in enumerate(keys)}]
    assert _core.raw_canonical_jcs(json.dumps(rows, ensure_ascii=False)) == rfc8785.dumps(rows)


# ---- long text outside ASCII ----
# A long text of mostly three-byte characters leaves the interpreter as code points and is
# made UTF-8 eight at a time where they allow, one at a time elsewhere; short runs of other
# kinds are mixed in so that those blocks occur. (The block kinds one by one:
# tests/native/platform_utf32_test.cpp.)

RUNS = {
    "ascii": "The quick brown fox jumps over it",
    "two-byte": "\u00e9\u00df\u0416\u05d0\u07ff\u0080",
    "pairs": "\U0001f600\U00010000\U0010ffff",
    "escaped": "\n\"\\\t\u001f",
}
THREE_BYTE = "\u4e2d\u6587\u0800\uffff\ue000\ud7ff"


def long_text(seed, length=6000):
    import random

    rng = random.Random(seed)
    parts, size = [], 0
    while size < length:
        if rng.random() < 0.2:
            run = RUNS[rng.choice(list(RUNS))]
            part = "".join(rng.choice(run) for _ in range(rng.choice([1, 3, 15, 16, 17])))
        else:
            part = "".join(rng.choice(THREE_BYTE) for _ in range(rng.choice([16, 40, 100])))
        parts.append(part)
        size += len(part)
    return "".join(parts)


@pytest.mark.parametrize("text", [
    "\u4e2d" * 5000,
    "\u0416" * 4099,
    "\U0001f600" * 3000,
    "a" * 7 + "\U0001f600" + "\u4e2d" * 5000,  # astral, at the first block's edge
    "\u4e2d" * 4095 + "\u00e9",
    *[long_text(seed) for seed in range(12)],
], ids=lambda t: f"{len(t)}-{t[:2]!r}")
def test_long_text_outside_ascii_agrees_with_the_rfc8785_package(text):
    document = json.dumps({"note": text, "z": [text[:100]]}, ensure_ascii=False)
    assert _core.raw_canonical_jcs(document) == rfc8785.dumps({"note": text, "z": [text[:100]]})
    assert _core.raw_canonical_jcs(json.dumps(text, ensure_ascii=False)) == rfc8785.dumps(text)


@pytest.mark.parametrize("text", ["\ud800", "\udc00", "\ud800x", "\U0001f600\ude00"])
def test_a_long_text_with_a_lone_surrogate_is_refused_as_a_short_one(text):
    long = '"' + "\u4e2d" * 5000 + text + '"'
    with pytest.raises(UnicodeEncodeError) as caught:
        _core.raw_canonical_jcs(long)
    with pytest.raises(UnicodeEncodeError) as expected:
        long.encode("utf-8")
    assert str(caught.value) == str(expected.value)
