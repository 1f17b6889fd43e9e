"""assemble_quorum_from_parts with five approvers against bare PyNaCl work on the same bytes.

The suspended body carries nearly every member a content can; five approvers on a roster
of five each sign their own payload, and the call assembles the 5-of-5 receipt. The
baseline is what the receipt's signatures cost by themselves: six bare PyNaCl
verifications (the operator's signature and the five approvers') and one signature (the
operator's), over the very messages of the receipt. The ratio shows what reading the
parts, building the base, the leg checks, the self-verification and the commitment add.
Goal: the ratio stays within 1.3.

    python bench/bench_quorum.py              # both timings and the ratio, one run
    pytest bench/bench_quorum.py              # the same pair under pytest-benchmark
"""

import base64
import json
import pathlib
import sys

import nacl.signing

from ozra import _core
from timing import compare

# The independent receipt builder of the tests.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import receipt_builder as rb  # noqa: E402

GOAL = 1.3
APPROVERS = [nacl.signing.SigningKey(bytes([0x30 + i]) * 32) for i in range(5)]


def setup():
    body = {k: v for k, v in rb.content(rb.FULL, trust_level="L0", agent_identity=rb.pub(rb.OPERATOR)).items()
            if k != "approver_decision"}
    roster = [rb.pub(key) for key in APPROVERS]
    base = rb.quorum_base(body, len(APPROVERS), roster)
    parts = [rb.quorum_part(key, rb.record(key), base) for key in APPROVERS]
    operator = _core.key_from_seed(bytes(rb.OPERATOR))
    args = (operator, rb.compact(body), len(APPROVERS), rb.compact(roster), rb.compact(parts))
    receipt = json.loads(_core.assemble_quorum_from_parts(*args))
    assert _core.verify_action_receipt(rb.compact(receipt))["kind"] == "Valid"

    # The receipt's own messages and signatures, checked the bare way.
    operator_message = rb.ACTION_TAG + rb.body(base)
    checks = [(nacl.signing.VerifyKey(bytes(rb.OPERATOR.verify_key)), operator_message,
               base64.b64decode(receipt["signatures"][0]["signature"]))]
    for key, part, entry in zip(APPROVERS, parts, receipt["signatures"][1:]):
        checks.append((key.verify_key, rb.quorum_payload(base, json.loads(part["record"])),
                       base64.b64decode(entry["signature"])))

    def bare():
        for verify_key, message, signature in checks:
            verify_key.verify(message, signature)
        rb.OPERATOR.sign(operator_message)

    return args, bare


def main():
    args, bare = setup()
    print(f"suspended body: {len(args[1])} bytes, parts: {len(args[4])} bytes")
    compare("assemble_quorum_from_parts (5 approvers)", lambda: _core.assemble_quorum_from_parts(*args),
            "PyNaCl: 6 verifications + 1 signature", bare, GOAL)


def test_assemble_quorum_from_parts(benchmark):
    args, _ = setup()
    benchmark.group = "quorum"
    benchmark(_core.assemble_quorum_from_parts, *args)


def test_pynacl_bare_verifications_and_signature(benchmark):
    _, bare = setup()
    benchmark.group = "quorum"
    benchmark(bare)


if __name__ == "__main__":
    main()
