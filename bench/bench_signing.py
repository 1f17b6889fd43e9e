"""sign_action_content on a typical and a full content against a bare PyNaCl signature.

The baseline signs exactly what the module signs (the action tag and the canonical content
bytes), so the ratio shows what reading, canonicalizing, hashing and writing the receipt
add on top of the Ed25519 signature itself. Goal: the ratio stays within 1.3 on both
contents (contents.py).

    python bench/bench_signing.py              # both timings and the ratio, one run
    pytest bench/bench_signing.py              # the same, with the goal asserted, and the
                                               # pair under pytest-benchmark
"""

import json

import nacl.signing
import pytest

from contents import CONTENTS
from ozra import _core
from short_mode import goal_met
from timing import paired_best_per_call

SEED = bytes(range(32))
ACTION_TAG = b"ozra-action/v1\x00"
GOAL = 1.3

CONTENT_JSON = CONTENTS["typical"]


def setup(content_json):
    key = _core.key_from_seed(SEED)
    nacl_key = nacl.signing.SigningKey(SEED)
    receipt = json.loads(_core.sign_action_content(key, content_json))
    signed = receipt["content"]
    message = ACTION_TAG + independent_canonical(signed)
    return key, nacl_key, message


def independent_canonical(content):
    # The canonical content bytes, computed independently of the module.
    import rfc8785

    return rfc8785.dumps({k: v for k, v in content.items() if k != "action_hash"})


def measure(name):
    content_json = CONTENTS[name]
    key, nacl_key, message = setup(content_json)
    ours, bare = paired_best_per_call(
        [lambda: _core.sign_action_content(key, content_json), lambda: nacl_key.sign(message)]
    )
    return {"content": len(content_json), "message": len(message), "ours": ours, "bare": bare, "ratio": ours / bare}


def report(name, m):
    print(f"{name} content: {m['content']} bytes, signed message: {m['message']} bytes")
    print(f"  sign_action_content : {m['ours'] * 1e6:8.2f} us")
    print(f"  PyNaCl sign (bare)  : {m['bare'] * 1e6:8.2f} us")
    print(f"  ratio               : {m['ratio']:8.3f}  (goal <= {GOAL})  {'met' if m['ratio'] <= GOAL else 'NOT met'}")


def main():
    for name in CONTENTS:
        report(name, measure(name))


@pytest.mark.parametrize("name", CONTENTS)
def test_sign_action_content_within_goal_of_bare_signature(name):
    m = measure(name)
    report(name, m)
    assert goal_met(m["ratio"] <= GOAL)


@pytest.mark.parametrize("name", CONTENTS)
def test_sign_action_content(benchmark, name):
    key, _, _ = setup(CONTENTS[name])
    benchmark.group = f"signing {name}"
    benchmark(_core.sign_action_content, key, CONTENTS[name])


@pytest.mark.parametrize("name", CONTENTS)
def test_pynacl_bare_signature(benchmark, name):
    _, nacl_key, message = setup(CONTENTS[name])
    benchmark.group = f"signing {name}"
    benchmark(nacl_key.sign, message)


if __name__ == "__main__":
    main()
