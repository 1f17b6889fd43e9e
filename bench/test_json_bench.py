"""JSON throughput, side by side with Python's json module and the rfc8785 package.

Run with `make bench`. Nothing here asserts a time; compare the rows of each group:
  - group "read": the full reader path (raw_canonical_jcs sent down the general road by
    a leading 1e-400, which the one-pass canonicalizer leaves to the reader) against
    json.loads;
  - groups "read content": the record reader as the signing path uses it (an action
    content read straight from bytes, then its canonical bytes written) against json.loads
    of the same bytes, for the typical and the full content;
  - group "canonical": raw_canonical_jcs (text in, canonical bytes out) against
    rfc8785.dumps of the parsed object, and against json.loads + rfc8785.dumps (the same
    work from text).
  - group "memory": the peak resident memory that reading a 10 MB array into a buffered
    value adds (the general road again), measured in a fresh child process for arrays of
    zeros, short strings and small objects, reported as a multiple of the input size in
    extra_info.
Goals: the reader path beats json.loads; raw_canonical_jcs is at least 30 times faster than
rfc8785; a buffered value stays a small multiple of its text.
"""
import json
import subprocess
import sys

import pytest
import rfc8785

from contents import CONTENTS
from json_documents import large_text, receipt_text
from ozra import _core
from short_mode import sized

# The large document and the memory arrays: 10 MB, some 64 KB in the short mode.
LARGE = sized(10 * 1024 * 1024, 64 * 1024)
DOCUMENTS = {"receipt": receipt_text(), "10MB": large_text(LARGE)}
PARSED = {name: json.loads(text) for name, text in DOCUMENTS.items()}
# The underflowing first element makes the one-pass canonicalizer hand the text to the
# reader, the value and the canonicalizer of values.
GENERAL_ROAD = {name: "[1e-400," + text + "]" for name, text in DOCUMENTS.items()}


def rounds(name: str, slow: bool = False) -> dict:
    if name == "receipt":
        return {"rounds": 200, "iterations": 20}
    return {"rounds": sized(2 if slow else 8, 1), "iterations": 1}


@pytest.mark.parametrize("name", DOCUMENTS)
def test_read_json_loads(benchmark, name):
    benchmark.group = f"read {name}"
    benchmark.pedantic(json.loads, args=(DOCUMENTS[name],), **rounds(name))


@pytest.mark.parametrize("name", DOCUMENTS)
def test_read_ozra_reader_path(benchmark, name):
    benchmark.group = f"read {name}"
    benchmark.pedantic(_core.raw_canonical_jcs, args=(GENERAL_ROAD[name],), **rounds(name))


@pytest.mark.parametrize("name", CONTENTS)
def test_read_content_json_loads(benchmark, name):
    benchmark.group = f"read content {name}"
    benchmark.pedantic(json.loads, args=(CONTENTS[name],), rounds=200, iterations=20)


@pytest.mark.parametrize("name", CONTENTS)
def test_read_content_record_reader(benchmark, name):
    benchmark.group = f"read content {name}"
    benchmark.pedantic(_core.action_canonical_bytes, args=(CONTENTS[name],), rounds=200, iterations=20)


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


# Run in a child so that each document starts from a fresh peak. ru_maxrss is in KiB.
PEAK_SCRIPT = """
import resource, sys
from ozra import _core
kind = sys.argv[1]
item = {"zeros": "0", "strings": '"s123"', "objects": '{"k":1}'}[kind]
text = "[1e-400," + ",".join([item] * (int(sys.argv[2]) // (len(item) + 1))) + "]"
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
_core.raw_canonical_jcs(text)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(len(text), (after - before) * 1024)
"""


@pytest.mark.parametrize("kind", ["zeros", "strings", "objects"])
def test_memory_buffered_value_peak(benchmark, kind):
    benchmark.group = "memory 10MB"

    def measure():
        out = subprocess.run([sys.executable, "-c", PEAK_SCRIPT, kind, str(sized(10_000_000, 64_000))],
                             capture_output=True, text=True, check=True)
        size, extra = (int(x) for x in out.stdout.split())
        return size, extra

    size, extra = benchmark.pedantic(measure, rounds=1, iterations=1)
    benchmark.extra_info["input_bytes"] = size
    benchmark.extra_info["peak_extra_bytes"] = extra
    benchmark.extra_info["multiple_of_input"] = round(extra / size, 1)
