"""taxonomy_hash, and through it the TOML reader and the taxonomy loader.

The expected hashes come from outside the module: the document is read with tomli, the
projection is built here, canonicalized by the rfc8785 package and hashed by the blake3
package. Which TOML texts are accepted is judged by Python's own readers: tomllib for
TOML 1.0, tomli for the TOML 1.1 additions.
"""

import pathlib
import tomllib

import blake3
import pytest
import rfc8785
import tomli

from ozra import _core

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILTIN = (ROOT / "data" / "taxonomy.toml").read_bytes()

# The built-in taxonomy is part of every signed receipt: its hash must never drift.
BUILTIN_HASH = "3ee450b0543936d22db74b62b40e1a88c4092004ea30157b4e99f8e3773cc891"

# Unicode's White_Space characters.
WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(chr(c) for c in range(0x2000, 0x200B)) + (
    "\u2028\u2029\u202f\u205f\u3000"
)


def projection(document: dict) -> dict:
    """The hash projection of a valid taxonomy, written from the description alone."""

    def norm(members, upper=False):
        out = []
        for m in members:
            m = m.strip(WHITE_SPACE)
            if upper:
                out.append("".join(c.upper() if "a" <= c <= "z" else c for c in m))
            else:
                out.append("".join(c.lower() if "A" <= c <= "Z" else c for c in m))
        return out

    classes = []
    for c in document.get("class", []):
        predicates = []
        for p in c["predicate"]:
            kind = p["kind"]
            row = {"kind": kind}
            if kind == "host_set":
                row["hosts"] = norm(p.get("hosts", []))
                row["host_suffixes"] = norm(p.get("host_suffixes", []))
            elif kind == "path_glob":
                row["globs"] = list(p["path_globs"])
            elif kind == "method_set":
                row["methods"] = norm(p["methods"], upper=True)
            elif kind == "argv_token":
                row["tokens"] = norm(p["tokens"])
            elif kind == "row_threshold":
                row["threshold"] = p["threshold"]
            elif kind == "fact_flag":
                row["flag"] = p["flag"]
            predicates.append(row)
        classes.append({"id": c["id"], "coarse_verb": c["coarse_verb"], "effect": c["effect"], "predicates": predicates})
    return {"version": 1, "classes": classes}


def expected_hash(text: bytes) -> str:
    return blake3.blake3(rfc8785.dumps(projection(tomli.loads(text.decode())))).hexdigest()


RESIDUAL = """
[[class]]
id = "unresolved"
coarse_verb = "tool_call"
effect = "effect_unknown"

[[class.predicate]]
kind = "always"
"""

SMALL = (
    """
# a small taxonomy with every kind of row
[[class]]
id = "a"
coarse_verb = "payment"
effect = "spend"

[[class.predicate]]
kind = "host_set"
host_suffixes = [" .Pay.EXAMPLE ", ".x"]

[[class.predicate]]
kind = "method_set"
methods = ["\\u3000delete", "Get", "GET"]

[[class.predicate]]
kind = "argv_token"
tokens = [" DROP ", "", "rm"]

[[class.predicate]]
kind = "path_glob"
path_globs = [" /V*/x* ", "**/.env"]

[[class.predicate]]
kind = "row_threshold"
threshold = 1000

[[class.predicate]]
kind = "fact_flag"
flag = "has_host"
"""
    + RESIDUAL
)


def test_builtin_hash_is_pinned_and_follows_the_projection():
    assert _core.taxonomy_hash() == BUILTIN_HASH
    assert _core.taxonomy_hash(None) == BUILTIN_HASH
    assert _core.taxonomy_hash(taxonomy_src=BUILTIN) == BUILTIN_HASH
    assert expected_hash(BUILTIN) == BUILTIN_HASH


@pytest.mark.parametrize(
    "text",
    [SMALL, RESIDUAL, "version = 2\n" + RESIDUAL, SMALL.replace("[[class.predicate]]\nkind = \"fact_flag\"", "[[class.predicate]]\ncomment = 1\nkind = \"fact_flag\"")],
    ids=["every_kind", "residual_only", "unknown_top_key", "unknown_row_key"],
)
def test_hash_matches_an_independent_computation(text):
    digest = _core.taxonomy_hash(text.encode())
    assert len(digest) == 64 and set(digest) <= set("0123456789abcdef")
    assert digest == expected_hash(text.encode())


def test_hash_changes_with_order_and_duplicates_only():
    base = _core.taxonomy_hash(SMALL.encode())
    same = SMALL.replace('kind = "fact_flag"\nflag = "has_host"', 'flag = "has_host" # moved\n\nkind = "fact_flag"')
    assert _core.taxonomy_hash(same.encode()) == base
    swapped = SMALL.replace('[" DROP ", "", "rm"]', '["rm", " DROP ", ""]')
    assert _core.taxonomy_hash(swapped.encode()) != base
    duplicated = SMALL.replace('"**/.env"]', '"**/.env", "**/.env"]')
    assert _core.taxonomy_hash(duplicated.encode()) != base


@pytest.mark.parametrize(
    ("source", "message"),
    [
        (b"\xff", "taxonomy_src UTF-8: invalid utf-8 sequence of 1 bytes from index 0"),
        (b"ab\xe2\x82", "taxonomy_src UTF-8: incomplete utf-8 byte sequence from index 2"),
        (b"a\xe2\x28\xa1", "taxonomy_src UTF-8: invalid utf-8 sequence of 1 bytes from index 1"),
        (b"a\xf0\x9f\x98z", "taxonomy_src UTF-8: invalid utf-8 sequence of 3 bytes from index 1"),
        (b"", "parse taxonomy: taxonomy is not total: the last class must be the unconditional `unresolved` "
              "residual (found last class ``)"),
        (RESIDUAL.encode() + b"[[extend]]\nclass = 'payment_endpoint'\nkind = 'host_set'\n",
         "parse taxonomy: extend targets unknown built-in class `payment_endpoint`"),
    ],
)
def test_taxonomy_failures_raise_ozra_error(source, message):
    with pytest.raises(_core.OzraError) as info:
        _core.taxonomy_hash(source)
    assert type(info.value) is _core.OzraError
    assert info.value.args == (message,)


def test_parse_error_is_framed():
    text = RESIDUAL.replace('coarse_verb = "tool_call"', 'coarse_verb = "tool"')
    with pytest.raises(_core.OzraError) as info:
        _core.taxonomy_hash(text.encode())
    assert info.value.args[0] == (
        "parse taxonomy: parsing resource taxonomy: TOML parse error at line 4, column 15\n"
        "  |\n"
        '4 | coarse_verb = "tool"\n'
        "  |               ^^^^^^\n"
        "unknown variant `tool`, expected one of `llm_call`, `tool_call`, `http_request`, `payment`, "
        "`data_export`, `account_change`, `delete`\n"
    )


@pytest.mark.parametrize("bad", ["text", bytearray(b""), 1])
def test_taxonomy_src_must_be_bytes_or_none(bad):
    with pytest.raises(TypeError):
        _core.taxonomy_hash(bad)


class BytesSubclass(bytes):
    pass


def test_bytes_subclass_is_accepted():
    assert _core.taxonomy_hash(BytesSubclass(BUILTIN)) == BUILTIN_HASH


# TOML syntax: documents with no taxonomy keys load as TOML and then fail as "not total";
# a syntax error fails earlier with the TOML frame.
TOML_10 = [
    "a = 1", 'a = "x"', "a = 'x'", 'a = """\nx\\\n  y"""', "a = '''x\n'''", "a = [1, 2,]", "a = [\n1,\n2\n]",
    "a.b.c = 1", '"a b" = 1', "[t]\nx = 1", "[[t]]\n[[t]]", "a = 1979-05-27T07:32:00Z", "a = 1979-05-27",
    "a = 07:32:00.999", "a = 0x1F", "a = 0o17", "a = 0b101", "a = 1_000", "a = 1e10", "a = inf", "a = -nan",
    "a = true", "a = {x = 1, y = {z = 2}}", 'a = "\\u00e9\\U0001F600"', "# c", "a = 1 # c", "a = 1\r\n", "3 = 1",
    "a-b_c = 1", "a = 'C:\\path'", "[a.b]\n[a]\nc = 1", "a = [[1], ['x']]",
    "a = ", "a = 1\na = 2", "[t]\n[t]", "a = [1, 2", 'a = "x', "a = 01", "a = 1__0", "a = _1", "a = 1.", "a = .5",
    "a = True", "a = {x = 1, x = 2}", 'a = "\\q"', 'a = "\\ud800"', "a = 1979-13-01", "a = 1 b = 2", "= 1",
    "a.b = 1\na = 2", "[a]\nb = 1\n[a.b]", "a = [1]\n[[a]]", 'a = "\x01"',
    "a\r= 1", "[ ]", "a = 9223372036854775807", "a = -9223372036854775808", "a = {x = 1\n}", "a = {x = 1,}", 'a = "\\e"', "a = 07:32", "a = +0x1", "a = 1_", "[[a]]\n[a]",
    "a = 1979-05-27T07:32:00+25:00", "x = 'a'\n'x' = 'b'", "[a\u048a]", 'a = """x\\ \u048a"""', "a =\u3000 1",
    "a = 1\u00a0", "a = [1,\u2003 2]",
]

TOML_11 = [
    "a = {\n  x = 1,\n  y = 2,\n}", "a = {x = 1,}", 'a = "\\e[0m"', 'a = "\\x41\\xe9"', "a = 07:32",
    "a = 1979-05-27T07:32Z", "a = 1979-05-27 07:32", "a = {\n  # comment\n  x = 1\n}",
    'a = "\\x4"', "a+b = 1", "\u00e9 = 1", "h = 0x1p3", "a = {x = 1,,}", "a = {,}", "a = 07:32:", "a = 0x1.8p1",
]


def accepted_by_module(text: str) -> bool:
    try:
        _core.taxonomy_hash(text.encode())
    except _core.OzraError as e:
        message = e.args[0]
        if message.startswith("parse taxonomy: parsing resource taxonomy: TOML parse error at line "):
            return False
        assert message.startswith("parse taxonomy: taxonomy is not total"), message
        return True
    raise AssertionError("a document without classes loaded")


def accepted_by(reader, text: str) -> bool:
    try:
        reader(text)
    except Exception:  # noqa: BLE001 - any refusal of the oracle
        return False
    return True


@pytest.mark.parametrize("text", TOML_10)
def test_toml_10_syntax_as_tomllib(text):
    if accepted_by(tomllib.loads, text) != accepted_by(tomli.loads, text):
        # A TOML 1.1 addition: tomli (1.1) is the judge.
        assert accepted_by_module(text) == accepted_by(tomli.loads, text)
    else:
        assert accepted_by_module(text) == accepted_by(tomllib.loads, text)


@pytest.mark.parametrize("text", TOML_11)
def test_toml_11_syntax_as_tomli(text):
    assert accepted_by_module(text) == accepted_by(tomli.loads, text)


@pytest.mark.parametrize("text", ["a = 9223372036854775808", "a = -9223372036854775809", "a = 0xffffffffffffffff"])
def test_integers_beyond_64_bits_are_refused(text):
    # TOML integers are 64-bit signed; Python's readers keep any size, so they are no judge.
    assert not accepted_by_module(text)
