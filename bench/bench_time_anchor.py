"""verify_action_receipt on a receipt carrying an RSA-2048 time-stamp token, against the
cryptography package verifying the token's signature over the same signed attributes.

The receipt is the anchored action of the native tests (tests/native/fixtures/tsa/
anchored_action.json, signed here by receipt_builder): its token comes from the local test
PKI of tests/tools/make_tsa_fixtures.py. The module trusts only its pinned roots, and
nothing reachable from Python can change that, so here the anchor fails on its
certificate path, a step that comes before the token's signature check; no anchor that
Python can hand in fails after the signature check. Timing that would not cover the work
being compared, so the benchmark skips, saying why, unless the anchor verifies. The same
receipt is verified with a trusted time by the native tests, under the local roots.

    python bench/bench_time_anchor.py         # the comparison, or why it is skipped
    pytest bench/bench_time_anchor.py         # the same pair under pytest-benchmark
"""

import base64
import json
import pathlib
import sys

import pytest
from asn1crypto import cms
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding

from ozra import _core
from timing import compare

ROOT = pathlib.Path(__file__).resolve().parents[1]
# The independent receipt builder of the tests.
sys.path.insert(0, str(ROOT / "tests"))
import receipt_builder as rb  # noqa: E402

CONTENT = ROOT / "tests" / "native" / "fixtures" / "tsa" / "anchored_action.json"
# The module checks three RSA-2048 signatures (the time-stamping and intermediate
# certificates on the path, then the token) besides the receipt's own Ed25519 signature.
GOAL = 3.5


def bare_signature_check(token_der):
    """The first SignerInfo's RSA signature over its signed attributes (re-tagged as a SET),
    checked with the signer certificate's key by the cryptography package."""
    signed_data = cms.ContentInfo.load(token_der)["content"]
    info = signed_data["signer_infos"][0]
    sid = info["sid"].chosen
    certificate = next(c.chosen for c in signed_data["certificates"]
                       if c.chosen.issuer == sid["issuer"] and c.chosen.serial_number == sid["serial_number"].native)
    key = x509.load_der_x509_certificate(certificate.dump()).public_key()
    assert key.key_size == 2048
    attributes = info["signed_attrs"].dump()
    message = b"\x31" + attributes[1:]
    signature = info["signature"].native
    key.verify(signature, message, padding.PKCS1v15(), hashes.SHA256())
    return lambda: key.verify(signature, message, padding.PKCS1v15(), hashes.SHA256())


def setup():
    content = json.loads(CONTENT.read_text())
    receipt_json = rb.compact(rb.action_receipt(content))
    bare = bare_signature_check(base64.b64decode(content["time_anchor"]["token_b64"]))
    verdict = _core.verify_action_receipt(receipt_json)
    if "gen_time" not in verdict:
        reason = ("the receipt's time anchor does not verify here (" + verdict.get("detail", verdict["kind"]) +
                  "); its token chains to the local test root, which only the native tests can trust, and the "
                  "certificate path is checked before the token's signature, so no timing from Python covers the "
                  "signature check being compared")
        return None, bare, reason
    return receipt_json, bare, None


def main():
    receipt_json, bare, reason = setup()
    if reason:
        print("skipped: " + reason)
        return
    compare("verify_action_receipt", lambda: _core.verify_action_receipt(receipt_json),
            "cryptography RSA-2048 verify (bare)", bare, GOAL)


def test_verify_action_receipt_with_anchor(benchmark):
    receipt_json, _, reason = setup()
    if reason:
        pytest.skip(reason)
    benchmark.group = "time_anchor"
    benchmark(_core.verify_action_receipt, receipt_json)


def test_cryptography_bare_signature_check(benchmark):
    _, bare, reason = setup()
    if reason:
        pytest.skip(reason)
    benchmark.group = "time_anchor"
    benchmark(bare)


if __name__ == "__main__":
    main()
