"""redact_commit on a 100-field object against the same redaction done in Python.

The baseline reads the fields with json, computes each salted commitment with the blake3
package over salt, path and the value's compact JSON text, replaces the values, and writes
the fields, the record and the reveal sidecar with json: the same three outputs, checked
equal before timing. Goal: redact_commit is at least 5x faster.

    python bench/bench_redaction.py              # both timings and the ratio, one run
    pytest bench/bench_redaction.py              # the same pair under pytest-benchmark
"""

import json

import blake3

from ozra import _core
from timing import best_per_call

GOAL = 5.0
FIELD_COUNT = 100


def make_fields():
    fields = {}
    for i in range(FIELD_COUNT):
        kind = i % 5
        if kind == 0:
            fields[f"text_{i}"] = f"customer note number {i} with some words in it"
        elif kind == 1:
            fields[f"count_{i}"] = i * 1000 + 7
        elif kind == 2:
            fields[f"amount_{i}"] = i + 0.25
        elif kind == 3:
            fields[f"tags_{i}"] = ["a", "b", i]
        else:
            fields[f"address_{i}"] = {"street": f"{i} Main St", "city": "Lisbon", "zip": "1000-001"}
    return fields


FIELDS = make_fields()
FIELDS_JSON = json.dumps(FIELDS, separators=(",", ":"), ensure_ascii=False).encode()
PATHS = list(FIELDS)
SALTS = [bytes([i]) * 32 for i in range(FIELD_COUNT)]


def compact(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def python_redact_commit(fields_json, paths, salts):
    fields = json.loads(fields_json)
    markers, reveals, root = [], [], blake3.blake3()
    salt_iter = iter(salts)
    for path in paths:
        *parents, last = path.split(".")
        at = fields
        for name in parents:
            at = at.get(name) if isinstance(at, dict) else None
        if not isinstance(at, dict) or last not in at:
            continue
        salt = next(salt_iter)
        value_json = json.dumps(at[last], separators=(",", ":"), ensure_ascii=False)
        commitment = blake3.blake3(salt + path.encode() + value_json.encode()).hexdigest()
        at[last] = {"_sd": commitment}
        root.update(commitment.encode() + b"\n")
        markers.append({"field_path": path, "algorithm": "salted-blake3/v1", "commitment": commitment})
        reveals.append({"field_path": path, "salt_hex": salt.hex(), "value_json": value_json})
    record = {"mode": "commit_and_reveal", "markers": markers, "merkle_root": root.hexdigest()}
    return compact(fields), compact(record), compact({"reveals": reveals})


def main():
    assert _core.redact_commit(FIELDS_JSON, PATHS, SALTS) == python_redact_commit(FIELDS_JSON, PATHS, SALTS)
    ours = best_per_call(lambda: _core.redact_commit(FIELDS_JSON, PATHS, SALTS), calls=300)
    python = best_per_call(lambda: python_redact_commit(FIELDS_JSON, PATHS, SALTS), calls=300)
    speedup = python / ours
    print(f"fields: {len(FIELDS_JSON)} bytes, {FIELD_COUNT} paths")
    print(f"redact_commit         : {ours * 1e6:8.2f} us")
    print(f"Python (blake3, json) : {python * 1e6:8.2f} us")
    print(f"speed-up              : {speedup:8.2f}x  (goal >= {GOAL}x)  {'met' if speedup >= GOAL else 'NOT met'}")


def test_redact_commit(benchmark):
    benchmark.group = "redaction"
    benchmark(_core.redact_commit, FIELDS_JSON, PATHS, SALTS)


def test_python_redact_commit(benchmark):
    benchmark.group = "redaction"
    assert _core.redact_commit(FIELDS_JSON, PATHS, SALTS) == python_redact_commit(FIELDS_JSON, PATHS, SALTS)
    benchmark(python_redact_commit, FIELDS_JSON, PATHS, SALTS)


if __name__ == "__main__":
    main()
