"""verify_approval_token against a bare PyNaCl verification of the same signature.

The token is packed with struct and signed with PyNaCl; the baseline verifies that
signature over the same signed message, so the ratio shows what reading the wire, the key
lookup, the nonce set and the other checks add to the Ed25519 check itself. Goal: the
ratio stays within 1.15.

    python bench/bench_tokens.py              # both timings and the ratio, one run
    pytest bench/bench_tokens.py              # the same pair under pytest-benchmark
"""

import base64
import struct

import nacl.signing

from ozra import _core
from timing import best_per_call

GOAL = 1.15
TAG = b"ozra-approval-token/v1\x00"

KEY = nacl.signing.SigningKey(bytes(range(32)))
PUBLIC_KEY = bytes(KEY.verify_key)
ACTION = b'{"action":{"verb":"payment","tool_name":"pay","workflow":"billing"},"trust_level":"L0"}' * 4
SCOPE = b"payments:refund"
BODY = bytes(range(32)) + struct.pack(">QBI", 2**40, 1, len(SCOPE)) + SCOPE
MESSAGE = TAG + BODY + ACTION
SIGNATURE = KEY.sign(MESSAGE).signature
TOKEN = BODY + SIGNATURE + PUBLIC_KEY
SEEN = [bytes([i]) * 32 for i in range(16)]
REGISTERED = [base64.b64encode(bytes([i]) * 32).decode() for i in range(3)] + [base64.b64encode(PUBLIC_KEY).decode()]
ARGS = (TOKEN, ACTION, 1_000_000, SEEN, "payments:refund", "approved", REGISTERED)


def bare():
    KEY.verify_key.verify(MESSAGE, SIGNATURE)


def main():
    assert _core.verify_approval_token(*ARGS)["scope"] == "payments:refund"
    ours = best_per_call(lambda: _core.verify_approval_token(*ARGS))
    base = best_per_call(bare)
    ratio = ours / base
    print(f"token: {len(TOKEN)} bytes, action bytes: {len(ACTION)}")
    print(f"verify_approval_token : {ours * 1e6:8.2f} us")
    print(f"PyNaCl verify (bare)  : {base * 1e6:8.2f} us")
    print(f"ratio                 : {ratio:8.3f}  (goal <= {GOAL})  {'met' if ratio <= GOAL else 'NOT met'}")


def test_verify_approval_token(benchmark):
    benchmark.group = "tokens"
    benchmark(_core.verify_approval_token, *ARGS)


def test_pynacl_bare_verify(benchmark):
    benchmark.group = "tokens"
    benchmark(bare)


if __name__ == "__main__":
    main()
