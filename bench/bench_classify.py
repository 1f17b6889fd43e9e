"""Classification of 10,000 fact sets against reading the same facts with json.loads.

Each fact set is the JSON text of signal hints, as `classify` takes it. The baseline only
reads the texts; classifying them (reading, normalising, matching the built-in taxonomy,
building the result) should cost less. Goal: ratio below 1.0.

One typical set of hints (a payment call with a path, a method, an origin, flags, a row
count, a host and a body) is timed the same way, call by call. Goal: classify costs at
most twice json.loads of the same bytes.

The taxonomy itself: the built-in one is loaded once per process, so `taxonomy_hash()`
costs next to nothing, while a caller's document is read, validated and hashed on each
call; that load is set against Python's own TOML reader on the same text.

    python bench/bench_classify.py              # the timings and the ratios, one run
    pytest bench/bench_classify.py              # the same under pytest-benchmark
"""

import json
import pathlib
import random
import tomllib

import pytest

from ozra import _core
from short_mode import sized
from timing import best, best_per_call

GOAL = 1.0
COUNT = sized(10_000, 50)
TAXONOMY = (pathlib.Path(__file__).resolve().parents[1] / "data" / "taxonomy.toml").read_bytes()

HOSTS = ["api.stripe.com", "example.org", "api.openai.com", "hooks.slack.com", "vault.example.net", None]
PATHS = ["/v1/charges", "/v1/chat/completions", "/srv/app/.env", "/api/items/17", "/iam/roles/admin", None]
METHODS = ["GET", "POST", "DELETE", "PATCH", None]


TYPICAL_GOAL = 2.0
TYPICAL = json.dumps(
    {
        "surface": "http_proxy",
        "path": "/v1/charges",
        "method": "POST",
        "origin": "payment_sdk",
        "effect": "mutating",
        "is_payment": True,
        "has_file_body": False,
        "row_count_estimate": 1,
        "host": "api.payments.example",
        "body": '{"amount": 1250, "currency": "eur", "customer": "cus_42"}',
    }
).encode()


def fact_sets(count=COUNT, seed=7):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        hints = {}
        for key, choices in (("host", HOSTS), ("path", PATHS), ("method", METHODS)):
            value = rng.choice(choices)
            if value is not None:
                hints[key] = value
        if rng.random() < 0.2:
            hints["row_count_estimate"] = rng.choice([10, 999, 1000, 50_000])
        if rng.random() < 0.1:
            hints["is_payment"] = True
        if rng.random() < 0.1:
            hints["fs_path"] = "/home/u/.ssh/id_rsa"
        out.append(json.dumps(hints).encode())
    return out


def classify_all(texts):
    for t in texts:
        _core.classify(t)


def read_all(texts):
    for t in texts:
        json.loads(t)


def main():
    texts = fact_sets()
    reading = best(lambda: read_all(texts))
    print(f"json.loads of {COUNT} fact sets : {reading * 1e3:8.2f} ms")
    classifying = best(lambda: classify_all(texts))
    ratio = classifying / reading
    print(f"classify of {COUNT} fact sets   : {classifying * 1e3:8.2f} ms")
    print(f"ratio                          : {ratio:8.3f}  (goal < {GOAL})  {'met' if ratio < GOAL else 'NOT met'}")
    typical = best_per_call(lambda: _core.classify(TYPICAL), calls=5000)
    typical_read = best_per_call(lambda: json.loads(TYPICAL), calls=5000)
    ratio = typical / typical_read
    print(f"classify, typical hints        : {typical * 1e6:8.2f} us  ({len(TYPICAL)} bytes)")
    print(f"json.loads, typical hints      : {typical_read * 1e6:8.2f} us")
    print(f"ratio                          : {ratio:8.3f}  (goal <= {TYPICAL_GOAL})  "
          f"{'met' if ratio <= TYPICAL_GOAL else 'NOT met'}")
    many, few = sized((1000, 200), (2, 2))
    builtin = best(lambda: [_core.taxonomy_hash() for _ in range(many)]) / many
    own = best(lambda: [_core.taxonomy_hash(TAXONOMY) for _ in range(few)]) / few
    python_toml = best(lambda: [tomllib.loads(TAXONOMY.decode()) for _ in range(few)]) / few
    print(f"taxonomy_hash() built-in       : {builtin * 1e6:8.2f} us  (loaded once per process)")
    print(f"taxonomy_hash(document)        : {own * 1e6:8.2f} us  (read, validated, hashed)")
    print(f"tomllib.loads(document)        : {python_toml * 1e6:8.2f} us  (read only)")


@pytest.fixture(scope="module")
def texts():
    return fact_sets()


def test_classify_fact_sets(benchmark, texts):
    benchmark.group = "classification"
    benchmark(classify_all, texts)


def test_json_loads_fact_sets(benchmark, texts):
    benchmark.group = "classification"
    benchmark(read_all, texts)


def test_classify_typical_hints(benchmark):
    benchmark.group = "classification, typical hints"
    benchmark(_core.classify, TYPICAL)


def test_json_loads_typical_hints(benchmark):
    benchmark.group = "classification, typical hints"
    benchmark(json.loads, TYPICAL)


def test_taxonomy_hash_of_a_document(benchmark):
    benchmark.group = "taxonomy load"
    benchmark(_core.taxonomy_hash, TAXONOMY)


def test_tomllib_reads_the_document(benchmark):
    benchmark.group = "taxonomy load"
    benchmark(tomllib.loads, TAXONOMY.decode())


if __name__ == "__main__":
    main()
