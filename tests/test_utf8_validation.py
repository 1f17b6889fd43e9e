"""UTF-8 checks of long inputs (the vector routine) as Python's strict decoder reads them:
shortest forms only, no surrogates, nothing above U+10FFFF, no sequence cut short."""
import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from ozra import _core
from receipt_builder import MINIMAL

# An action content whose fields.note is a placeholder, split around it.
_PLACEHOLDER = "@note@"
HEAD, TAIL = (
    json.dumps({**MINIMAL, "action": {**MINIMAL["action"], "fields": {"note": _PLACEHOLDER}}}, separators=(",", ":"))
    .encode()
    .split(_PLACEHOLDER.encode())
)


def accepted(note: bytes) -> bool:
    """Whether the reader takes an action content whose fields.note holds these raw bytes."""
    try:
        _core.action_canonical_bytes(HEAD + note + TAIL)
    except _core.OzraCanonicalizeError as e:
        assert "invalid unicode code point" in str(e)
        return False
    return True


def strictly_utf8(data: bytes) -> bool:
    try:
        data.decode("utf-8", errors="strict")
    except UnicodeDecodeError:
        return False
    return True


# Bytes that keep the note a JSON string (no quotation mark, backslash or control byte).
SAFE_BYTES = [b for b in range(0x20, 0x100) if b not in (0x22, 0x5C)]
PIECES = st.one_of(
    st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters='"\\', min_codepoint=0x20), max_size=8).map(
        lambda s: s.encode()
    ),
    st.binary(max_size=4).map(lambda b: bytes(SAFE_BYTES[x % len(SAFE_BYTES)] for x in b)),
    st.sampled_from(
        [
            b"\xc0\x80", b"\xc1\xbf", b"\xe0\x80\x80", b"\xe0\x9f\xbf", b"\xf0\x80\x80\x80", b"\xf0\x8f\xbf\xbf",
            b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xff", b"\x80",
            b"\xe4\xb8", b"\xf0\x9f\x98", b"\xc3", b"\xed\x9f\xbf", b"\xee\x80\x80", b"\xf4\x8f\xbf\xbf",
        ]
    ),
)


@settings(max_examples=500, deadline=None)
@given(st.lists(PIECES, min_size=1, max_size=60), st.integers(0, 40))
def test_reader_takes_exactly_the_utf8_that_python_decodes(pieces, pad):
    note = b"x" * pad + b"".join(pieces)
    assert accepted(note) == strictly_utf8(note)


@pytest.mark.parametrize("bad", [b"\xe4\xb8", b"\xf0\x9f\x98", b"\xc3", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc0\xaf"])
def test_a_bad_sequence_is_found_at_every_place_in_a_long_text(bad):
    text = "漢字".encode() * 30
    for at in range(0, 90):
        note = text[: at - at % 3] + bad + b"a" * (at % 7) + text
        assert not accepted(note), (at, note[:at + 8])
        assert accepted(text[: at - at % 3] + b"a" * (at % 7) + text)
