"""sql_placeholders of examples/ozra_host.py against the sqlite3 module itself.

sqlite3 tells how many values a statement binds when it is run with none: "... The current
statement uses N, and there are 0 supplied."; a statement that runs binds none. When sqlite3
refuses a statement while reading its tokens, sql_placeholders must raise ValueError. When SQLite
refuses it for its grammar or its schema ("near ...: syntax error", "no such column"), the
function may count it or refuse it: nothing is asserted. It refuses `#1` (SQLite's "near "#1":
syntax error", never a variable), and a trigger, whose body holds `;`s of its own: one statement
to sqlite3, which the function takes for more than one.
"""

import re
import sqlite3
import time

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import guide_code
from test_host_fill import imported

HOST = imported(guide_code.HOST_FILE, "ozra_host_sql")
sql_placeholders = HOST.sql_placeholders
MAX_SQL_VARIABLES = HOST.SQL_MOST_VALUES

# Errors raised while the statement's text is read, before its grammar.
TOKEN_ERRORS = re.compile(
    "unrecognized token|null character|one statement at a time"
    "|variable number must be between|too many SQL variables")


class Unread(Exception):
    """sqlite3 refused the statement while reading its text."""


def sqlite_count(statement: str) -> int | Exception:
    """The number of values sqlite3 binds for the statement, Unread when it
    cannot read the text, or the error of a statement it cannot prepare."""
    con = sqlite3.connect(":memory:")
    con.execute('CREATE TABLE t(a, b, "a$b", w)')
    try:
        con.execute(statement, [])
        return 0
    except UnicodeEncodeError:
        return Unread()
    except sqlite3.Error as e:
        if m := re.search(r"uses (\d+), and there are 0 supplied", str(e)):
            return int(m.group(1))
        return Unread() if TOKEN_ERRORS.search(str(e)) else e
    finally:
        con.close()


def outcome(statement: str) -> int | type[ValueError]:
    try:
        return sql_placeholders(statement)
    except ValueError:
        return ValueError


def assert_agrees(statement: str) -> None:
    expected = sqlite_count(statement)
    got = outcome(statement)
    if isinstance(expected, int):
        assert got == expected, statement
    elif isinstance(expected, Unread):
        assert got is ValueError, statement


COUNTED = [
    # names are told apart by their whole text, prefix included
    "UPDATE t SET w = #w",
    "SELECT $a(x\u00a0y) || $a",
    "SELECT a$b FROM t",
    "SELECT :a, :a, @a, $a, #a, :A, :a",
    "SELECT :1, @1, $1, :$, $$, @$a, #_",
    "SELECT :é, :é, $名前, :a\ufeff",
    # ? and ?N
    "SELECT ?, ?, ?",
    "SELECT ?2, :a",
    "SELECT :a, ?5, :b",
    "SELECT ?5, ?",
    "SELECT ?, ?1",
    "SELECT :a, ?1, :a, ?",
    "SELECT ?01, ?000001",
    "SELECT ?1a, ?a, ?é",
    f"SELECT ?{MAX_SQL_VARIABLES}",
    f"SELECT ?{MAX_SQL_VARIABLES - 1}, ?",
    # :: pairs and ( ) groups
    "SELECT :a::b, :a::b, :a",
    "SELECT :::a, $::a, :a::, :a::::b",
    "SELECT $a(x), $a(x), $a(y), $a, $a()",
    "SELECT $a::(x), $a::b(x), :a(x), @a(x), #a(x)",
    "SELECT $a(()",
    "SELECT $a(x'y;--/*?)",
    "SELECT $a(x)b",
    "SELECT $a(\ufeff), $a(x\u2028y)",
    # nothing binds inside texts, quoted names and comments
    "SELECT ':a ? $b @c #d', :e",
    "SELECT 'it''s :a', '''?', :b",
    'SELECT 1 AS ":x "" ?", :c',
    "SELECT 1 AS `a``:b ?`, :c",
    "SELECT 1 AS [a:b'' ?], :c",
    "SELECT 1 AS [a\"b`], ?",
    'SELECT "a$b" FROM t WHERE "a$b" = :v',
    "SELECT 1 -- :a ?\n, :b",
    "SELECT 1 -- :a\r, :b",
    "SELECT 1 /* :a ? */, :b",
    "SELECT 1 /*/ :a */, :b",
    "SELECT 1 /**/, :b",
    "SELECT :a /* not closed ?",
    "SELECT :a -- ?",
    "SELECT 1 - -:a, 1 -/**/-:b",
    # literals and names
    "SELECT x'00', X'aB', x'', x'00'a",
    "SELECT 1e5, 1E+5, 1e-5, .5, 1., 1.e5, 1.5e-3, 9223372036854775808",
    "SELECT 0x1F, 0X1f, 0x1Fg, 0x1e5, 0x1é",
    "SELECT 1 AS é, 1 AS \u00a0x, 1 AS 名前, 1 AS _",
    "SELECT a$b, t.a$b, t.a FROM t",
    "SELECT 1 != 2, 1 <> 2, 1 == 2, 1 << 2, 1 || 2, ~1, 1 % 2 & 3 | 4",
    # white space: \v only goes on after other white space; a byte order
    # mark is skipped where a token starts
    "SELECT\t:a,\n:b,\f:c,\r:d",
    "SELECT \v:a, \t\v:b",
    "SELECT 1 -- c\n\v, :a",
    "\ufeffSELECT :a, \ufeff$b",
    "SELECT ?\ufeff, ?1\ufeff",
    # one statement, with what may follow it
    "SELECT :a;",
    "SELECT :a; -- c",
    "SELECT :a ; /* c",
    "SELECT :a;\t\n\f\r",
    "SELECT :a; -- c\rSELECT 2",
    ";; SELECT :a",
    "\ufeff; SELECT :a",
    "; -- c\n SELECT :a",
    "",
    ";",
    " \t",
    "-- only a comment",
    "/* only a comment",
]

# One statement to sqlite3, whose body holds `;`s of its own: refused, never counted wrong.
TRIGGERS = [
    "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; SELECT 2; END",
    "create temp trigger tr after insert on t when case when 1 then 1 end"
    " begin select case 1 when 1 then 2 end; end; -- c",
    "EXPLAIN QUERY PLAN CREATE TEMPORARY TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END;",
]

REFUSED = [
    # variables without a name
    "SELECT :", "SELECT $", "SELECT @", "SELECT #", "SELECT ?$",
    "SELECT :::", "SELECT ::", "SELECT :a, $::(x)",
    # a ( group not closed before ASCII white space
    "SELECT $a(x y)", "SELECT $a(x\ty)", "SELECT $a(x\vy)", "SELECT $a(x\fy)",
    "SELECT $a(x", "SELECT $a(",
    # ?N out of range, too many values
    "SELECT ?0", "SELECT ?000", f"SELECT ?{MAX_SQL_VARIABLES + 1}",
    "SELECT ?" + "9" * 5000, f"SELECT ?{MAX_SQL_VARIABLES}, :a",
    # numbers running into names
    "SELECT 1abc", "SELECT 1$a", "SELECT 1_0", "SELECT 1e", "SELECT 1e+",
    "SELECT 1e+a", "SELECT 1.e", "SELECT 1.e5a", "SELECT .5a", "SELECT 1é",
    "SELECT 1\ufeff", "SELECT 0x", "SELECT 0xg", "SELECT 0x.5", "SELECT 00x1",
    # unterminated texts and names, malformed blobs
    "SELECT 'abc", 'SELECT "abc', "SELECT `abc", "SELECT [abc", "SELECT 'a''",
    "SELECT x'0'", "SELECT x'0g'", "SELECT x'", "SELECT x'0''0'",
    "SELECT \ufeffx'0'",
    # characters that start no token
    "SELECT 1 !", "SELECT 1 ! = 2", "SELECT 1 ^ 2", "SELECT {", "SELECT }",
    "SELECT \\", "SELECT 1 AS [a]], [b]", "SELECT \x01", "SELECT \x1f",
    "SELECT \x7f", "SELECT 1\v", "\vSELECT 1", "SELECT 1 /* */\v",
    # text sqlite3 cannot pass on
    "SELECT 1\0", "SELECT 1 -- \0",
    # more than one statement
    "SELECT 1; SELECT 2", "SELECT :a;;", "SELECT 1; ;", "SELECT 1;\v",
    "SELECT 1; \u00a0", "SELECT 1;\ufeff", "SELECT 1; -", "SELECT 1; /",
    "SELECT ';'; :b", "SELECT 1; /**/ x", "SELECT 1; -- c\n x",
    "SELECT CASE WHEN 1 THEN 2 END; SELECT 3",
    "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END; SELECT 2",
    "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END; ;",
]


@pytest.mark.parametrize("statement", COUNTED)
def test_counts_as_sqlite3_does(statement: str) -> None:
    expected = sqlite_count(statement)
    assert isinstance(expected, int), expected
    assert sql_placeholders(statement) == expected


@pytest.mark.parametrize("statement", REFUSED)
def test_refuses_what_sqlite3_cannot_read(statement: str) -> None:
    assert isinstance(sqlite_count(statement), Unread)
    with pytest.raises(ValueError):
        sql_placeholders(statement)


@pytest.mark.parametrize("statement", [
    "SELECT #1", "SELECT #1a", "SELECT #1(x)", "SELECT #1::a",
])
def test_refuses_beyond_the_token_errors(statement: str) -> None:
    assert not isinstance(sqlite_count(statement), int)
    with pytest.raises(ValueError):
        sql_placeholders(statement)


@pytest.mark.parametrize("statement", TRIGGERS)
def test_refuses_a_trigger_that_sqlite3_reads_as_one_statement(statement: str) -> None:
    assert sqlite_count(statement) == 0
    with pytest.raises(ValueError, match="one statement at a time"):
        sql_placeholders(statement)


@pytest.mark.parametrize("char", [chr(c) for c in range(1, 128)])
def test_each_ascii_character_alone(char: str) -> None:
    """Refused exactly when SQLite finds no token starting with it."""
    statement = "SELECT 1 " + char
    refused = isinstance(sqlite_count(statement), Unread)
    assert (outcome(statement) is ValueError) == refused


# Statements built from pieces; where sqlite3 prepares one, the counts must
# match, and where it cannot read one, the function must refuse it.
SPACES = [" ", "\t", "\n", "\f", "\r", " \v", "\t\v\v", "\ufeff", "",
          "/* ?:a */", "/*/ $b */", "-- :a ?\n", "-- ?\r\n"]
NAMES = ["a", "b", "A", "a$b", "$", "1", "é", "_x", "a::b", "::a", "a::",
         "a(x)", "a(y)", "a()", "a(\u00a0)", "a(:b;)"]
LITERALS = ["1", "0", "1e5", ".5", "1.", "1.5e-3", "0x1F", "x'00'", "X'aB'",
            "''", "'?'", "':a'", "'it''s $b'", '"a$b"', '"a""?"', "`b`",
            "[a]", "NULL", "a$b", "t.w"]
ALIASES = ['"x?:a"', "`?$b`", "[:c?]", "'@d'", "é", "\u00a0"]
# Pieces for statements SQLite mostly cannot read or parse.
ODD = ["1e", "0x", "1abc", "1$", "x'0'", "x'0g'", "'open", '"open', "[open",
       "`a``:c`", "[?:]", "a(x y)", "::", "a:b", "+", "-", "*", "/", "||",
       "=", "!=", "<>", ">>", "&", "|", "~", ",", ".", "(", ")", "!", "^",
       "{", ";", "\\", "]", "\x01", "\v", "\x7f", ":", "#1", "?0",
       "CASE", "WHEN", "THEN", "END", "AS", "FROM", "\u00a0", "x", "名"]

spaces = st.sampled_from(SPACES)
variables = st.one_of(
    st.builds("?{}".format, st.sampled_from(["", "", "1", "2", "3", "07"])),
    st.builds("{}{}".format, st.sampled_from(":@$#"), st.sampled_from(NAMES)),
)


@st.composite
def expressions(draw: st.DrawFn) -> str:
    terms = draw(st.lists(st.one_of(variables, st.sampled_from(LITERALS)),
                          min_size=1, max_size=4))
    out = terms[0]
    for term in terms[1:]:
        op = draw(st.sampled_from(["+", "||", "=", "<>", " AND ", "*", "-"]))
        out += draw(spaces) + op + draw(spaces) + term
    return out


@st.composite
def selects(draw: st.DrawFn) -> str:
    """Mostly valid SELECTs, so that sqlite3 prepares many of them."""
    text = draw(spaces) + "SELECT" + draw(st.sampled_from(SPACES[:6]))
    for n in range(draw(st.integers(1, 4))):
        text += ("," + draw(spaces)) * (n > 0) + draw(expressions())
        if draw(st.booleans()):
            text += " AS " + draw(st.sampled_from(ALIASES)) + draw(spaces)
    if draw(st.booleans()):
        text += " FROM t WHERE " + draw(expressions())
    return text + draw(st.sampled_from(
        ["", ";", "; ", ";\f", "; -- c", "; /* c", ";;", "; x", ";\v"]))


@st.composite
def jumbles(draw: st.DrawFn) -> str:
    """Any run of pieces, to reach the tokens sqlite3 cannot read."""
    piece = st.one_of(variables, st.sampled_from(LITERALS + ODD),
                      st.text(max_size=3))
    parts = draw(st.lists(st.tuples(spaces, piece), max_size=8))
    return "SELECT " + "".join(s + p for s, p in parts)


@settings(max_examples=1500, deadline=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(st.one_of(selects(), jumbles()))
def test_agrees_with_sqlite3(statement: str) -> None:
    assert_agrees(statement)


@pytest.mark.parametrize("statement", [
    ":" * 48000,
    "$a(" * 16000,
    "'" * 48001,
    "/*" * 24000,
    '"' * 48001,
    "[" * 48000,
    "SELECT :a" + "::" * 24000,
    "SELECT $a(" + "x" * 48000,
    "SELECT x'" + "0" * 48001 + "'",
    "SELECT " + "1" * 48000 + "e",
    "SELECT " + "?," * 24000 + "?",
    "SELECT 1;" + " " * 48000 + ";",
    "SELECT 1 " + "-- ?\n" * 9600,
    "SELECT 'a" + "''" * 24000,
])
def test_long_statements_do_not_stall(statement: str) -> None:
    started = time.perf_counter()
    outcome(statement)
    assert time.perf_counter() - started < 10.0  # read once: a reader that goes back takes minutes
    assert_agrees(statement)
