"""Object keys from every Unicode plane are put in UTF-16 code-unit order, as the rfc8785
package (an independent implementation) orders them: by the one-pass canonicalizer, by the
canonicalizer of read values, and by the record writer (an action content's fields)."""
import copy
import json

import rfc8785
from hypothesis import given, settings
from hypothesis import strategies as st

from ozra import _core
from receipt_builder import MINIMAL

# Ranges whose UTF-16 order differs from their code-point or UTF-8 order against each
# other: ASCII, two- and three-byte characters below the surrogates, U+E000 to U+FFFF
# (above every surrogate), and supplementary planes 1, 2, 3, 14, 15 and 16 (written as
# surrogate pairs, which sort below U+E000).
RANGES = [
    (0x20, 0x7E),
    (0x80, 0x7FF),
    (0x800, 0xD7FF),
    (0xE000, 0xFFFF),
    (0x10000, 0x1FFFF),
    (0x20000, 0x2FFFF),
    (0x30000, 0x3FFFF),
    (0xE0000, 0xEFFFF),
    (0xF0000, 0xFFFFF),
    (0x100000, 0x10FFFF),
]
CHARACTERS = st.one_of(
    [st.characters(min_codepoint=lo, max_codepoint=hi, blacklist_categories=("Cs",)) for lo, hi in RANGES]
    + [st.sampled_from("\ud7ff\ue000\uefff\uf000\uffff\U00010000\U0010ffff")]
)


@st.composite
def key_sets(draw):
    """Keys that share a prefix (of any length, so that comparisons are settled inside and
    past the first eight bytes) and differ in characters from every plane."""
    prefix = draw(st.text(CHARACTERS, max_size=9))
    rests = draw(st.lists(st.text(CHARACTERS, max_size=4), min_size=1, max_size=14))
    return [prefix + rest for rest in rests]


@st.composite
def objects(draw):
    keys = draw(key_sets())
    return {key: i for i, key in enumerate(keys)}


@settings(max_examples=400, deadline=None)
@given(objects(), st.booleans())
def test_one_pass_canonicalizer_orders_keys_as_rfc8785(obj, ascii_only):
    text = json.dumps(obj, ensure_ascii=ascii_only)
    assert _core.raw_canonical_jcs(text) == rfc8785.dumps(obj)


@settings(max_examples=300, deadline=None)
@given(st.lists(objects(), min_size=1, max_size=4))
def test_records_of_one_kind_with_planes_keys_agree(rows):
    # The same object again (its order remembered), then others.
    rows = rows[:1] + rows
    assert _core.raw_canonical_jcs(json.dumps(rows, ensure_ascii=False)) == rfc8785.dumps(rows)


@settings(max_examples=300, deadline=None)
@given(objects())
def test_value_canonicalizer_orders_keys_as_rfc8785(obj):
    # A leading number that rounds to zero sends the text through the reader and the value.
    text = "[1e-400," + json.dumps(obj) + "]"
    assert _core.raw_canonical_jcs(text) == b"[0," + rfc8785.dumps(obj) + b"]"


@settings(max_examples=300, deadline=None)
@given(objects(), st.booleans())
def test_record_writer_orders_field_keys_as_rfc8785(obj, ascii_only):
    content = copy.deepcopy(MINIMAL)
    content["action"]["fields"] = {**obj, "nested": obj}
    data = json.dumps(content, ensure_ascii=ascii_only).encode()
    del content["action_hash"]  # left out of the canonical bytes
    assert _core.action_canonical_bytes(data) == rfc8785.dumps(content)
