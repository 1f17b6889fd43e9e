"""JSON throughput, side by side with Python's json module and the rfc8785 package.

Run with `make bench`. Nothing here asserts a time; compare the rows of each group:
  - group "read": the full reader path (raw_canonical_jcs sent down the general road by
    a leading 1e-400, which the one-pass canonicalizer leaves to the reader) against
    json.loads;
  - group "canonical": raw_canonical_jcs (text in, canonical bytes out) against
    rfc8785.dumps of the parsed object, and against json.loads + rfc8785.dumps (the same
    work from text).
Goals: the reader path beats json.loads; raw_canonical_jcs is at least 30 times faster than
rfc8785.
"""
import json

import pytest
import rfc8785

from json_documents import large_text, receipt_text
from ozra import _core

DOCUMENTS = {"receipt": receipt_text(), "10MB": large_text()}
PARSED = {name: json.loads(text) for name, text in DOCUMENTS.items()}
# The underflowing first element makes the one-pass canonicalizer hand the text to the
# reader, the value and the canonicalizer of values.
GENERAL_ROAD = {name: "[1e-400," + text + "]" for name, text in DOCUMENTS.items()}


def rounds(name: str, slow: bool = False) -> dict:
    if name == "receipt":
        return {"rounds": 200, "iterations": 20}
    return {"rounds": 2 if slow else 8, "iterations": 1}


@pytest.mark.parametrize("name", DOCUMENTS)
def test_read_json_loads(benchmark, name):
    benchmark.group = f"read {name}"
    benchmark.pedantic(json.loads, args=(DOCUMENTS[name],), **rounds(name))


@pytest.mark.parametrize("name", DOCUMENTS)
def test_read_ozra_reader_path(benchmark, name):
    benchmark.group = f"read {name}"
    benchmark.pedantic(_core.raw_canonical_jcs, args=(GENERAL_ROAD[name],), **rounds(name))


@pytest.mark.parametrize("name", DOCUMENTS)
def test_canonical_ozra_raw_canonical_jcs(benchmark, name):
    benchmark.group = f"canonical {name}"
    result = benchmark.pedantic(_core.raw_canonical_jcs, args=(DOCUMENTS[name],), **rounds(name))
    assert result == rfc8785.dumps(PARSED[name])


@pytest.mark.parametrize("name", DOCUMENTS)
def test_canonical_rfc8785_dumps(benchmark, name):
    benchmark.group = f"canonical {name}"
    benchmark.pedantic(rfc8785.dumps, args=(PARSED[name],), **rounds(name, slow=True))


@pytest.mark.parametrize("name", DOCUMENTS)
def test_canonical_json_loads_and_rfc8785_dumps(benchmark, name):
    benchmark.group = f"canonical {name}"
    benchmark.pedantic(lambda text: rfc8785.dumps(json.loads(text)), args=(DOCUMENTS[name],), **rounds(name, slow=True))
