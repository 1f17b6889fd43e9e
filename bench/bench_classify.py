"""classify on typical signal hints against json.loads of the same bytes.

classify reads the hints twice (as hints, then as a plain value for the host), normalises
them into facts, runs the built-in taxonomy and builds a five-key dict; json.loads only
reads. Goal: classify costs at most twice the reading.

    python bench/bench_classify.py              # both timings and the ratio, one run
    pytest bench/bench_classify.py              # the same pair under pytest-benchmark
"""

import json

from ozra import _core
from timing import best_per_call

GOAL = 2.0

TYPICAL = {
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

HINTS_JSON = json.dumps(TYPICAL).encode()


def main():
    ours = best_per_call(lambda: _core.classify(HINTS_JSON), calls=5000)
    bare = best_per_call(lambda: json.loads(HINTS_JSON), calls=5000)
    ratio = ours / bare
    print(f"hints: {len(HINTS_JSON)} bytes -> {_core.classify(HINTS_JSON)}")
    print(f"classify    : {ours * 1e6:8.2f} us")
    print(f"json.loads  : {bare * 1e6:8.2f} us")
    print(f"ratio       : {ratio:8.3f}  (goal <= {GOAL})  {'met' if ratio <= GOAL else 'NOT met'}")


def test_classify(benchmark):
    benchmark.group = "classify"
    benchmark(_core.classify, HINTS_JSON)


def test_json_loads(benchmark):
    benchmark.group = "classify"
    benchmark(json.loads, HINTS_JSON)


if __name__ == "__main__":
    main()
