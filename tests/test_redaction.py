"""redact_destructive, redact_commit and verify_reveal.

Commitments and merkle roots are recomputed here with the blake3 package over the salt,
the path and the value's compact JSON text (json.dumps without whitespace), so every
agreement rests on code independent of the module.
"""

import json

import blake3
import pytest

from ozra import _core

SALTED = "salted-blake3/v1"


def compact(value) -> str:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def commitment(salt: bytes, path: str, value_json: str) -> str:
    return blake3.blake3(salt + path.encode() + value_json.encode()).hexdigest()


def merkle_root(commitments) -> str:
    return blake3.blake3(b"".join(c.encode() + b"\n" for c in commitments)).hexdigest()


def salt(n: int) -> bytes:
    return bytes([n]) * 32


def destructive(fields, paths):
    out, record = _core.redact_destructive(compact(fields).encode(), paths)
    return json.loads(out), (json.loads(record) if record is not None else None)


# ---- destructive mode ----


def test_destructive_worked_example():
    out, record = _core.redact_destructive(b'{"a":1,"b":{"c":2}}', ["b.c", "x"])
    assert out == b'{"a":1,"b":{"c":"[redacted]"}}'
    assert record == b'{"mode":"destructive","markers":[{"field_path":"b.c","algorithm":"drop/v1","commitment":""}]}'


@pytest.mark.parametrize("paths", [[], ["x", "a.b"]])
def test_destructive_without_present_path_rewrites_compactly(paths):
    out, record = _core.redact_destructive(b' { "a" : 1 , "b" : [ 1 , 2 ] } ', paths)
    assert (out, record) == (b'{"a":1,"b":[1,2]}', None)


# fields, path, fields after a destructive redaction of that path (None: the path is absent)
PATHS = [
    pytest.param({"a": {"b": {"c": 1}}}, "a.b.c", {"a": {"b": {"c": "[redacted]"}}}, id="nested"),
    pytest.param({"a": 1}, "x", None, id="absent"),
    pytest.param({"a": [{"b": 1}]}, "a.0.b", None, id="through-array"),
    pytest.param({"a": 5}, "a.b", None, id="through-scalar"),
    pytest.param({"a": {"b": 1}}, "a.c", None, id="absent-leaf"),
    pytest.param({"": 1, "a": 2}, "", {"": "[redacted]", "a": 2}, id="empty-path"),
    pytest.param({"a": {"": 1}}, "a.", {"a": {"": "[redacted]"}}, id="trailing-dot"),
    pytest.param({"a": {"": {"b": 1}}}, "a..b", {"a": {"": {"b": "[redacted]"}}}, id="empty-middle"),
    pytest.param({"a": {"b": 1}}, "a..b", None, id="empty-middle-absent"),
    pytest.param({"k": {"x": 1}, "z": 0}, "k", {"k": "[redacted]", "z": 0}, id="object-whole"),
    pytest.param({"k": [1, 2]}, "k", {"k": "[redacted]"}, id="array-whole"),
    pytest.param({"A": 1}, "a", None, id="case-sensitive"),
    pytest.param({"a.b": 1}, "a.b", None, id="dotted-name-unreachable"),
]


@pytest.mark.parametrize("fields, path, expected", PATHS)
def test_destructive_paths(fields, path, expected):
    out, record = destructive(fields, [path])
    if expected is None:
        assert (out, record) == (fields, None)
    else:
        assert out == expected
        assert record == {"mode": "destructive",
                          "markers": [{"field_path": path, "algorithm": "drop/v1", "commitment": ""}]}


def test_destructive_keeps_member_order_and_marks_a_repeated_path_twice():
    out, record = _core.redact_destructive(b'{"z":1,"b":2,"a":{"y":3,"x":4}}', ["b", "a.x", "b"])
    assert out == b'{"z":1,"b":"[redacted]","a":{"y":3,"x":"[redacted]"}}'
    assert [m["field_path"] for m in json.loads(record)["markers"]] == ["b", "a.x", "b"]


# ---- commit-and-reveal mode ----


def test_commit_worked_example():
    s = salt(7)
    out, record, sidecar = _core.redact_commit(b'{"k":"v"}', ["k"], [s])
    c = commitment(s, "k", '"v"')
    assert out == ('{"k":{"_sd":"%s"}}' % c).encode()
    assert json.loads(record) == {
        "mode": "commit_and_reveal",
        "markers": [{"field_path": "k", "algorithm": SALTED, "commitment": c}],
        "merkle_root": blake3.blake3(c.encode() + b"\n").hexdigest(),
    }
    assert sidecar == ('{"reveals":[{"field_path":"k","salt_hex":"%s","value_json":"\\"v\\""}]}' % s.hex()).encode()


def test_commit_agrees_with_independent_computation():
    fields = {
        "order": {"b": 1, "a": 2},
        "n": 42,
        "none": None,
        "f": 1.5,
        "neg": -3,
        "t": True,
        "text": "caf\u00e9 \"q\" \\ \n\t\x01\x7f \U0001f600",
        "list": [1, "x", {"y": None}],
        "nested": {"deep": {"v": "w"}},
        "keep": "untouched",
    }
    paths = ["order", "n", "none", "f", "neg", "t", "text", "list", "nested.deep.v", "missing"]
    salts = [bytes(range(i, i + 32)) for i in range(len(paths))]
    out, record, sidecar = _core.redact_commit(compact(fields).encode(), paths, salts)

    expected_fields = json.loads(compact(fields))
    markers, reveals = [], []
    for path, s in zip([p for p in paths if p != "missing"], salts):
        *parents, last = path.split(".")
        at = expected_fields
        for p in parents:
            at = at[p]
        value_json = compact(at[last])
        c = commitment(s, path, value_json)
        at[last] = {"_sd": c}
        markers.append({"field_path": path, "algorithm": SALTED, "commitment": c})
        reveals.append({"field_path": path, "salt_hex": s.hex(), "value_json": value_json})

    assert out == compact(expected_fields).encode()
    assert json.loads(record) == {"mode": "commit_and_reveal", "markers": markers,
                                  "merkle_root": merkle_root(m["commitment"] for m in markers)}
    assert json.loads(sidecar) == {"reveals": reveals}
    assert reveals[0]["value_json"] == '{"b":1,"a":2}' and reveals[1]["value_json"] == "42"
    assert reveals[2]["value_json"] == "null"
    for reveal, marker in zip(reveals, markers):
        assert _core.verify_reveal(compact(reveal).encode(), compact(marker).encode()) is True


def test_commit_of_a_repeated_path_commits_the_first_commitment():
    out, record, sidecar = _core.redact_commit(b'{"a":1}', ["a", "a"], [salt(1), salt(2)])
    first = commitment(salt(1), "a", "1")
    second_value = '{"_sd":"%s"}' % first
    second = commitment(salt(2), "a", second_value)
    assert json.loads(out) == {"a": {"_sd": second}}
    assert [r["value_json"] for r in json.loads(sidecar)["reveals"]] == ["1", second_value]
    assert json.loads(record)["merkle_root"] == merkle_root([first, second])


def test_commit_below_a_committed_member_is_absent():
    out, record, sidecar = _core.redact_commit(b'{"a":{"b":1}}', ["a", "a.b"], [salt(1), salt(2)])
    assert [m["field_path"] for m in json.loads(record)["markers"]] == ["a"]
    assert len(json.loads(sidecar)["reveals"]) == 1


@pytest.mark.parametrize("paths, salts, present", [
    (["a", "b"], 1, 2),
    (["a", "a"], 1, 2),
    (["a", "x"], 0, 1),
    # "a._sd" is present only once "a" has been committed: the count made before anything
    # changes misses it, and the call still fails rather than half-redacting.
    (["a", "a._sd"], 1, 2),
])
def test_commit_with_too_few_salts(paths, salts, present):
    with pytest.raises(_core.OzraError) as info:
        _core.redact_commit(b'{"a":1,"b":2}', paths, [salt(i) for i in range(salts)])
    assert type(info.value) is _core.OzraError
    assert info.value.args == (f"redaction failed: insufficient redaction salts: {present} present field(s) to "
                               f"commit, {salts} salt(s) supplied",)


def test_commit_path_made_present_by_an_earlier_commit_uses_the_next_salt():
    out, record, _ = _core.redact_commit(b'{"a":1}', ["a", "a._sd"], [salt(1), salt(2)])
    first = commitment(salt(1), "a", "1")
    assert json.loads(out) == {"a": {"_sd": {"_sd": commitment(salt(2), "a._sd", json.dumps(first))}}}


def test_commit_salt_counts():
    # Surplus salts are ignored; an absent path uses none.
    _, record, sidecar = _core.redact_commit(b'{"a":1,"b":2}', ["a", "x", "b"], [salt(1), salt(2), salt(3)])
    assert [r["salt_hex"] for r in json.loads(sidecar)["reveals"]] == [salt(1).hex(), salt(2).hex()]
    _, _, sidecar = _core.redact_commit(b'{"a":1}', ["a", "x"], [salt(9)])
    assert len(json.loads(sidecar)["reveals"]) == 1


@pytest.mark.parametrize("paths", [[], ["x"]])
def test_commit_without_present_path(paths):
    assert _core.redact_commit(b'{ "a" : [1] }', paths, []) == (b'{"a":[1]}', None, b'{"reveals":[]}')


@pytest.mark.parametrize("bad", [16, 31, 33, 0])
def test_commit_salt_of_wrong_size(bad):
    with pytest.raises(_core.OzraError) as info:
        _core.redact_commit(b'{"a":1}', ["a"], [salt(1), b"\x00" * bad])
    assert type(info.value) is _core.OzraError
    assert info.value.args == ("each salt must be exactly 32 bytes",)


def test_commit_reports_unreadable_fields_before_salt_size():
    with pytest.raises(_core.OzraCanonicalizeError, match="^parse fields: "):
        _core.redact_commit(b"[1]", ["a"], [b"short"])


# ---- reading the fields ----


@pytest.mark.parametrize("text, message", [
    (b"[1]", "invalid type: sequence, expected a map at line 1 column 0"),
    (b'"s"', 'invalid type: string "s", expected a map at line 1 column 3'),
    (b"", "EOF while parsing a value at line 1 column 0"),
    (b'{"a":1} x', "trailing characters at line 1 column 9"),
    (b'{"a":1', "EOF while parsing an object at line 1 column 6"),
    (b'{"a":"\xff"}', "invalid unicode code point at line 1 column 8"),
    (b'{"a":' * 200 + b"1" + b"}" * 200, "recursion limit exceeded at line 1 column 636"),
])
def test_unreadable_fields(text, message):
    for call in (lambda: _core.redact_destructive(text, ["a"]), lambda: _core.redact_commit(text, ["a"], [salt(1)])):
        with pytest.raises(_core.OzraCanonicalizeError) as info:
            call()
        assert info.value.args == ("parse fields: " + message,)


def test_deep_fields_within_the_limit_redact():
    depth = 126
    text = b'{"a":' * depth + b"1" + b"}" * depth
    out, record = _core.redact_destructive(text, [".".join(["a"] * depth)])
    assert out == b'{"a":' * depth + b'"[redacted]"' + b"}" * depth
    out, record, sidecar = _core.redact_commit(text, ["a"], [salt(1)])
    assert json.loads(sidecar)["reveals"][0]["value_json"] == (text[5:-1]).decode()


# ---- reveals ----


@pytest.fixture
def committed():
    s = bytes(range(100, 132))
    _, record, sidecar = _core.redact_commit(b'{"card":{"pan":"4111 1111","exp":"12/30"}}', ["card.pan"], [s])
    reveal = json.loads(sidecar)["reveals"][0]
    marker = json.loads(record)["markers"][0]
    return reveal, marker


def check(reveal, marker):
    return _core.verify_reveal(compact(reveal).encode(), compact(marker).encode())


def test_reveal_verifies(committed):
    reveal, marker = committed
    assert reveal["salt_hex"] == bytes(range(100, 132)).hex()
    assert check(reveal, marker) is True
    # The array forms of both records read alike; whitespace around them is allowed.
    assert _core.verify_reveal(b" " + compact(list(reveal.values())).encode() + b"\n",
                               compact(list(marker.values())).encode()) is True
    assert check({**reveal, "extra": 1}, {**marker, "extra": [1]}) is True


def flip(text: str, at: int) -> str:
    return text[:at] + ("0" if text[at] != "0" else "1") + text[at + 1:]


@pytest.mark.parametrize("change", [
    lambda r, m: ({**r, "value_json": r["value_json"].replace("4111", "4112")}, m),
    lambda r, m: ({**r, "value_json": r["value_json"] + " "}, m),
    lambda r, m: ({**r, "field_path": "card.exp"}, {**m, "field_path": "card.exp"}),
    lambda r, m: ({**r, "field_path": "card.pan "}, m),
    lambda r, m: ({**r, "salt_hex": flip(r["salt_hex"], 10)}, m),
    lambda r, m: ({**r, "salt_hex": r["salt_hex"][:63]}, m),
    lambda r, m: ({**r, "salt_hex": r["salt_hex"] + "0"}, m),
    lambda r, m: ({**r, "salt_hex": "g" + r["salt_hex"][1:]}, m),
    lambda r, m: ({**r, "salt_hex": " " + r["salt_hex"][1:]}, m),
    lambda r, m: (r, {**m, "commitment": flip(m["commitment"], 63)}),
    lambda r, m: (r, {**m, "commitment": m["commitment"].upper()}),
    lambda r, m: (r, {**m, "algorithm": "drop/v1"}),
    lambda r, m: (r, {**m, "algorithm": "salted-blake3/v2"}),
], ids=["value", "value-blank", "path-both", "path-reveal", "salt-digit", "salt-63", "salt-65", "salt-non-hex",
        "salt-blank", "commitment", "commitment-upper", "drop-marker", "other-algorithm"])
def test_reveal_refused(committed, change):
    assert check(*change(*committed)) is False


def test_reveal_salt_in_upper_case_verifies(committed):
    reveal, marker = committed
    assert check({**reveal, "salt_hex": reveal["salt_hex"].upper()}, marker) is True


@pytest.mark.parametrize("reveal, marker, message", [
    (b"not json", None, "parse reveal: expected ident at line 1 column 2"),
    (b'{"field_path":"a","value_json":"1"}', None, "parse reveal: missing field `salt_hex` at line 1 column 35"),
    (b'{"field_path":"a","salt_hex":"00","value_json":1}', None,
     "parse reveal: invalid type: integer `1`, expected a string at line 1 column 48"),
    (b'{"field_path":"a","field_path":"a"}', None, "parse reveal: duplicate field `field_path` at line 1 column 30"),
    (b'["a","00"]', None, "parse reveal: invalid length 2, expected struct RevealJson with 3 elements at line 1 column 10"),
    (b"null", None, "parse reveal: invalid type: null, expected struct RevealJson at line 1 column 4"),
    (b'{"field_path":"a","salt_hex":"00","value_json":"1"} {}', None,
     "parse reveal: trailing characters at line 1 column 53"),
    (b'["a","00","1"]', b'{"field_path":"a","algorithm":"drop/v1"}',
     "parse marker: missing field `commitment` at line 1 column 40"),
    (b'["a","00","1"]', b"[", "parse marker: EOF while parsing a list at line 1 column 1"),
])
def test_unreadable_reveal_or_marker(reveal, marker, message):
    marker = marker if marker is not None else b'["a","salted-blake3/v1",""]'
    with pytest.raises(_core.OzraCanonicalizeError) as info:
        _core.verify_reveal(reveal, marker)
    assert info.value.args == (message,)


def test_deep_reveal_is_an_error_not_a_crash():
    deep = b"[" * 100000
    with pytest.raises(_core.OzraCanonicalizeError, match="^parse reveal: "):
        _core.verify_reveal(b'{"x":' + deep + b'}', b"[]")
    with pytest.raises(_core.OzraCanonicalizeError, match="^parse marker: "):
        _core.verify_reveal(b'["a","00","1"]', b'{"x":' + deep)


def test_arguments_are_type_checked():
    with pytest.raises(TypeError, match="argument 'salts'"):
        _core.redact_commit(b"{}", [], ["not bytes"])
    with pytest.raises(TypeError, match="argument 'fields_json'"):
        _core.redact_destructive("{}", [])
