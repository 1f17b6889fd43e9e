"""verify_action_receipt on a full receipt against a bare PyNaCl verification.

The receipt's content carries every optional member an operator-signed action receipt can
carry and still verify here (all but `multi_approval`, which excludes `approver_decision`,
and the time anchor, which needs a token from a real time-stamping authority). The
baseline verifies the receipt's one signature over the very bytes the module checks (the
action tag and the canonical content bytes), so the ratio shows what reading the receipt,
canonicalizing and hashing its content, the remaining checks and building the verdict dict
add to the Ed25519 verification itself. Goal: the ratio stays within 1.2.

    python bench/bench_verify.py              # both timings and the ratio, one run
    pytest bench/bench_verify.py              # the same pair under pytest-benchmark
"""

import base64
import pathlib
import sys

import nacl.signing

from ozra import _core
from timing import compare

# The independent receipt builder of the tests.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import receipt_builder as rb  # noqa: E402

GOAL = 1.2


def setup():
    receipt = rb.action_receipt(rb.content(rb.FULL, trust_level="L0"))
    receipt_json = rb.compact(receipt)
    assert _core.verify_action_receipt(receipt_json)["kind"] == "Valid"
    entry = receipt["signatures"][0]
    verify_key = nacl.signing.VerifyKey(base64.b64decode(entry["public_key"]))
    message = rb.ACTION_TAG + rb.body(receipt["content"])
    signature = base64.b64decode(entry["signature"])
    return receipt_json, lambda: verify_key.verify(message, signature), message


def main():
    receipt_json, bare_verify, message = setup()
    print(f"receipt: {len(receipt_json)} bytes, verified message: {len(message)} bytes")
    compare("verify_action_receipt", lambda: _core.verify_action_receipt(receipt_json),
            "PyNaCl verify (bare)", bare_verify, GOAL)


def test_verify_action_receipt(benchmark):
    receipt_json, _, _ = setup()
    benchmark.group = "verify"
    benchmark(_core.verify_action_receipt, receipt_json)


def test_pynacl_bare_verification(benchmark):
    _, bare_verify, _ = setup()
    benchmark.group = "verify"
    benchmark(bare_verify)


if __name__ == "__main__":
    main()
