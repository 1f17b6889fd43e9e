"""Reading and canonicalizing JSON against Python's own json module, call by call.

- action_canonical_bytes (read an action content from bytes, write its canonical bytes)
  against json.loads of the same bytes, on the typical and the full content (contents.py).
  Goal: at most half the time of json.loads.
- raw_canonical_jcs on a document of about 220 KB of nested objects, floats and non-ASCII
  text (json_documents.nested_text) against json.loads followed by
  json.dumps(sort_keys=True). Goal: at least 10 times faster.

    python bench/bench_canonical.py            # the timings and the ratios, one run
    pytest bench/bench_canonical.py            # the same, with the goals asserted
"""

import json

import pytest
import rfc8785

from contents import CONTENTS
from json_documents import nested_text
from ozra import _core
from timing import paired_best_per_call

CONTENT_GOAL = 0.5  # action_canonical_bytes / json.loads
DOCUMENT_GOAL = 10.0  # (json.loads + json.dumps(sort_keys=True)) / raw_canonical_jcs

DOCUMENT = nested_text()


def measure_content(name):
    data = CONTENTS[name]
    ours, loads = paired_best_per_call([lambda: _core.action_canonical_bytes(data), lambda: json.loads(data)])
    return {"bytes": len(data), "ours": ours, "loads": loads, "ratio": ours / loads}


def measure_document():
    ours, python = paired_best_per_call(
        [lambda: _core.raw_canonical_jcs(DOCUMENT), lambda: json.dumps(json.loads(DOCUMENT), sort_keys=True)],
        calls=10,
        rounds=9,
    )
    return {"bytes": len(DOCUMENT.encode()), "ours": ours, "python": python, "speedup": python / ours}


def report_content(name, m):
    print(f"action_canonical_bytes, {name} content ({m['bytes']} bytes)")
    print(f"  action_canonical_bytes : {m['ours'] * 1e6:8.2f} us")
    print(f"  json.loads             : {m['loads'] * 1e6:8.2f} us")
    print(f"  ratio                  : {m['ratio']:8.3f}  (goal <= {CONTENT_GOAL})  "
          f"{'met' if m['ratio'] <= CONTENT_GOAL else 'NOT met'}")


def report_document(m):
    print(f"raw_canonical_jcs, nested document ({m['bytes']} bytes)")
    print(f"  raw_canonical_jcs                 : {m['ours'] * 1e3:8.3f} ms")
    print(f"  json.loads + json.dumps(sort_keys) : {m['python'] * 1e3:8.3f} ms")
    print(f"  speed-up                          : {m['speedup']:8.1f}x  (goal >= {DOCUMENT_GOAL})  "
          f"{'met' if m['speedup'] >= DOCUMENT_GOAL else 'NOT met'}")


def test_document_is_canonicalized_as_rfc8785_does():
    assert _core.raw_canonical_jcs(DOCUMENT) == rfc8785.dumps(json.loads(DOCUMENT))


@pytest.mark.parametrize("name", CONTENTS)
def test_action_canonical_bytes_within_goal_of_json_loads(name):
    m = measure_content(name)
    report_content(name, m)
    assert m["ratio"] <= CONTENT_GOAL


def test_raw_canonical_jcs_within_goal_of_json_module():
    m = measure_document()
    report_document(m)
    assert m["speedup"] >= DOCUMENT_GOAL


if __name__ == "__main__":
    for name in CONTENTS:
        report_content(name, measure_content(name))
    report_document(measure_document())
