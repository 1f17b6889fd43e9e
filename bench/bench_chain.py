"""Session-chain verification against bare PyNaCl verifications of the same messages.

A chain of 10,000 operator-signed action receipts (each with its own action, so the
lifecycle rules accept them all) is verified with verify_session_chain; the baseline is
10,000 PyNaCl verifications of the very messages the module checks (the action tag and
each receipt's canonical content bytes). The ratio shows what reading the array,
canonicalizing and hashing each content, the link and action-spec hashes and the lifecycle
map add to the signatures. Goal: within 1.2. A chain of 100,000 receipts must then take
within 11 times the 10,000-receipt time (linear cost, no quadratic work).

    python bench/bench_chain.py         # the timings and both ratios, one run
    pytest bench/bench_chain.py         # the pairs under pytest-benchmark
"""

import base64
import json
import pathlib
import sys

import nacl.signing
import rfc8785

from ozra import _core

# The independent receipt builder of the tests (for link hashes and the content template).
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import receipt_builder as rb  # noqa: E402
from short_mode import sized  # noqa: E402
from timing import best  # noqa: E402

GOAL = 1.2
SCALE_GOAL = 11.0
SEED = bytes(range(32))
# The chain lengths: the one compared with the bare verifications, and the long one.
CHAIN_LENGTH, LONG_CHAIN_LENGTH = sized((10_000, 100_000), (20, 200))


def signed_chain(n, key):
    """Each receipt of a chain of n operator-signed receipts, as compact JSON bytes with its content."""
    prev = None
    for seq in range(n):
        content = rb.content(rb.MINIMAL, session_id="bench-session", seq=seq)
        content["action"]["fields"] = {"n": seq, "path": f"/data/{seq}.csv"}
        if prev is not None:
            content["prev_receipt_hash"] = rb.link_hash(prev)
        line = _core.sign_action_content(key, rb.compact(content))
        prev = json.loads(line)["content"]
        yield line, prev


def build_chain(n):
    """The chain as JSON bytes, and (verify key, message, signature) of each receipt."""
    key = _core.key_from_seed(SEED)
    verify_key = nacl.signing.VerifyKey(base64.b64decode(key.public_key_b64()))
    lines, checks = [], []
    for line, content in signed_chain(n, key):
        message = rb.ACTION_TAG + rfc8785.dumps({k: v for k, v in content.items() if k != "action_hash"})
        checks.append((message, base64.b64decode(json.loads(line)["signatures"][0]["signature"])))
        lines.append(line)
    return b"[" + b",".join(lines) + b"]", verify_key, checks


def bare(verify_key, checks):
    for message, signature in checks:
        verify_key.verify(message, signature)


def main():
    chain_10k, verify_key, checks = build_chain(CHAIN_LENGTH)
    assert _core.verify_session_chain(chain_10k) == {"kind": "Valid", "length": CHAIN_LENGTH}
    ours = best(lambda: _core.verify_session_chain(chain_10k), 5)
    baseline = best(lambda: bare(verify_key, checks), 5)
    plain = best(lambda: _core.verify_action_receipt_chain(chain_10k), 3)
    rotation = best(lambda: _core.verify_session_chain_with_rotation(chain_10k, rb.pub(rb.OPERATOR)), 3)
    print(f"chain of {CHAIN_LENGTH:,}: {len(chain_10k) / 1e6:.1f} MB")
    print(f"verify_session_chain                 : {ours * 1e3:9.1f} ms")
    print(f"verify_action_receipt_chain          : {plain * 1e3:9.1f} ms")
    print(f"verify_session_chain_with_rotation   : {rotation * 1e3:9.1f} ms")
    print(f"{CHAIN_LENGTH:,} PyNaCl verifications (bare)   : {baseline * 1e3:9.1f} ms")
    ratio = ours / baseline
    print(f"ratio                                : {ratio:9.3f}  (goal <= {GOAL})  {'met' if ratio <= GOAL else 'NOT met'}")

    chain_100k, verify_key_100k, checks_100k = build_chain(LONG_CHAIN_LENGTH)
    assert _core.verify_session_chain(chain_100k) == {"kind": "Valid", "length": LONG_CHAIN_LENGTH}
    large = best(lambda: _core.verify_session_chain(chain_100k), 3)
    scale = large / ours
    print(f"verify_session_chain, {LONG_CHAIN_LENGTH:,}        : {large * 1e3:9.1f} ms")
    print(f"{LONG_CHAIN_LENGTH:,} / {CHAIN_LENGTH:,}                     : {scale:9.3f}  (goal <= {SCALE_GOAL})  "
          f"{'met' if scale <= SCALE_GOAL else 'NOT met'}")
    # On a loaded machine the bare verifications scale no better; their ratio shows the noise.
    bare_large = best(lambda: bare(verify_key_100k, checks_100k), 2)
    print(f"{LONG_CHAIN_LENGTH:,} / {CHAIN_LENGTH:,}, bare PyNaCl        : {bare_large / baseline:9.3f}")


_CACHE = {}


def chain_10k():
    if "10k" not in _CACHE:
        _CACHE["10k"] = build_chain(CHAIN_LENGTH)
    return _CACHE["10k"]


def test_verify_session_chain_10k(benchmark):
    chain_json, _, _ = chain_10k()
    benchmark.group = "chain"
    assert benchmark(_core.verify_session_chain, chain_json)["kind"] == "Valid"


def test_pynacl_bare_10k(benchmark):
    _, verify_key, checks = chain_10k()
    benchmark.group = "chain"
    benchmark(bare, verify_key, checks)


if __name__ == "__main__":
    main()
