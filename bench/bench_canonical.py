"""Reading and canonicalizing JSON against Python's own json module, call by call.

- action_canonical_bytes (read an action content from bytes, write its canonical bytes)
  against json.loads of the same bytes, on the typical and the full content (contents.py).
  Goal: at most half the time of json.loads.
- raw_canonical_jcs on a document of about 220 KB of nested objects, floats and non-ASCII
  text (json_documents.nested_text) against json.loads followed by
  json.dumps(sort_keys=True). Goal: at least 10 times faster.
- Text outside ASCII, raw_canonical_jcs against json.loads followed by
  json.dumps(sort_keys=True, ensure_ascii=False): records whose keys hold characters at or
  above U+E000 (sorted by UTF-16 units) and CJK and emoji text written as \\u escapes, goal
  at least 3 times faster; the nested document as json.dumps writes it by default (every
  character outside ASCII escaped), goal at least 10 times faster.
- An action content whose fields.note is 1 MB of raw CJK text (json.dumps with
  ensure_ascii=False): action_canonical_bytes against json.loads of the same bytes, goal at
  most half its time; raw_canonical_jcs of the same text, given a new str at every call (a
  str used again keeps its UTF-8 in the interpreter's cache), goal no slower than json.loads.
  Both in a fresh process right after the document is built, and in one where documents of
  0.3 to 6 MB went through the same functions first (the allocator then holds more memory).

    python bench/bench_canonical.py            # the timings and the ratios, one run
    pytest bench/bench_canonical.py            # the same, with the goals asserted
"""

import json

import pytest
import rfc8785

from contents import CONTENTS, TYPICAL
from json_documents import cjk_note_content, escaped_text, nested_text, wide_keys_text
from ozra import _core
from short_mode import goal_met, sized
from timing import paired_best_per_call

CONTENT_GOAL = 0.5  # action_canonical_bytes / json.loads
DOCUMENT_GOAL = 10.0  # (json.loads + json.dumps(sort_keys=True)) / raw_canonical_jcs

DOCUMENT = nested_text()

# Non-ASCII text: name -> (document, goal as a speed-up over the json module).
NON_ASCII_GOALS = {
    "keys at or above U+E000": (wide_keys_text(), 3.0),
    "escaped CJK and emoji text": (escaped_text(), 3.0),
    "nested document, escaped": (nested_text(ensure_ascii=True), 10.0),
}
CJK_NOTE = cjk_note_content(TYPICAL)
CJK_NOTE_GOAL = 0.5  # action_canonical_bytes / json.loads
CJK_JCS_GOAL = 1.0  # raw_canonical_jcs (a new str each call) / json.loads
CJK_STATES = ("fresh process", "after 0.3-6 MB documents")

# Run in a process of its own, so that the allocator's state is the one named.
CJK_SCRIPT = """
import json, sys, time
sys.path.insert(0, {bench!r})
from contents import TYPICAL
from json_documents import cjk_note_content
from ozra import _core
if {warm!r}:
    for megabytes in {warm_sizes!r}:
        other = cjk_note_content(TYPICAL, int(megabytes * 1024 * 1024))
        _core.action_canonical_bytes(other)
        _core.raw_canonical_jcs(other.decode())
    del other
data = cjk_note_content(TYPICAL)
best = {{"ours": 1.0, "loads": 1.0, "jcs": 1.0}}
for _ in range({rounds!r}):
    start = time.perf_counter(); _core.action_canonical_bytes(data); end = time.perf_counter()
    best["ours"] = min(best["ours"], end - start)
    start = time.perf_counter(); json.loads(data); end = time.perf_counter()
    best["loads"] = min(best["loads"], end - start)
    text = (data + b" ")[:-1].decode()  # a str made now: nothing of it is cached yet
    start = time.perf_counter(); _core.raw_canonical_jcs(text); end = time.perf_counter()
    best["jcs"] = min(best["jcs"], end - start)
    del text
print(json.dumps(best))
"""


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


def measure_non_ascii(name):
    text, _ = NON_ASCII_GOALS[name]
    ours, python = paired_best_per_call(
        [lambda: _core.raw_canonical_jcs(text),
         lambda: json.dumps(json.loads(text), sort_keys=True, ensure_ascii=False)],
        calls=10,
        rounds=9,
    )
    return {"bytes": len(text.encode()), "ours": ours, "python": python, "speedup": python / ours}


def measure_cjk_note(state):
    import pathlib
    import subprocess
    import sys

    script = CJK_SCRIPT.format(bench=str(pathlib.Path(__file__).resolve().parent), warm=state != CJK_STATES[0],
                               warm_sizes=sized((0.3, 1, 2, 4, 6), (0.3,)), rounds=sized(15, 1))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True, timeout=600)
    m = json.loads(out.stdout)
    return {**m, "bytes": len(CJK_NOTE), "ratio": m["ours"] / m["loads"], "jcs_ratio": m["jcs"] / m["loads"]}


def report_non_ascii(name, m):
    goal = NON_ASCII_GOALS[name][1]
    print(f"raw_canonical_jcs, {name} ({m['bytes']} bytes)")
    print(f"  raw_canonical_jcs                                   : {m['ours'] * 1e3:8.3f} ms")
    print(f"  json.loads + json.dumps(sort_keys, ensure_ascii=False) : {m['python'] * 1e3:8.3f} ms")
    print(f"  speed-up                                            : {m['speedup']:8.2f}x  (goal >= {goal})  "
          f"{'met' if m['speedup'] >= goal else 'NOT met'}")


def report_cjk_note(state, m):
    print(f"content with a raw CJK fields.note ({m['bytes']} bytes), {state}")
    print(f"  action_canonical_bytes         : {m['ours'] * 1e3:8.3f} ms")
    print(f"  raw_canonical_jcs (a new str)  : {m['jcs'] * 1e3:8.3f} ms")
    print(f"  json.loads                     : {m['loads'] * 1e3:8.3f} ms")
    print(f"  action_canonical_bytes ratio   : {m['ratio']:8.3f}  (goal <= {CJK_NOTE_GOAL})  "
          f"{'met' if m['ratio'] <= CJK_NOTE_GOAL else 'NOT met'}")
    print(f"  raw_canonical_jcs ratio        : {m['jcs_ratio']:8.3f}  (goal <= {CJK_JCS_GOAL})  "
          f"{'met' if m['jcs_ratio'] <= CJK_JCS_GOAL else 'NOT met'}")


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
    assert goal_met(m["ratio"] <= CONTENT_GOAL)


def test_raw_canonical_jcs_within_goal_of_json_module():
    m = measure_document()
    report_document(m)
    assert goal_met(m["speedup"] >= DOCUMENT_GOAL)


@pytest.mark.parametrize("name", NON_ASCII_GOALS)
def test_non_ascii_document_is_canonicalized_as_rfc8785_does(name):
    text = NON_ASCII_GOALS[name][0]
    assert _core.raw_canonical_jcs(text) == rfc8785.dumps(json.loads(text))


@pytest.mark.parametrize("name", NON_ASCII_GOALS)
def test_raw_canonical_jcs_on_non_ascii_text_within_goal_of_json_module(name):
    m = measure_non_ascii(name)
    report_non_ascii(name, m)
    assert goal_met(m["speedup"] >= NON_ASCII_GOALS[name][1])


def test_cjk_note_is_read_whole():
    content = json.loads(CJK_NOTE)
    del content["action_hash"]  # left out of the canonical bytes
    assert _core.action_canonical_bytes(CJK_NOTE) == rfc8785.dumps(content)


@pytest.mark.parametrize("state", CJK_STATES)
def test_a_large_cjk_note_within_goal_of_json_loads(state):
    m = measure_cjk_note(state)
    report_cjk_note(state, m)
    assert goal_met(m["ratio"] <= CJK_NOTE_GOAL and m["jcs_ratio"] <= CJK_JCS_GOAL)


if __name__ == "__main__":
    for name in CONTENTS:
        report_content(name, measure_content(name))
    report_document(measure_document())
    for name in NON_ASCII_GOALS:
        report_non_ascii(name, measure_non_ascii(name))
    for state in CJK_STATES:
        report_cjk_note(state, measure_cjk_note(state))
