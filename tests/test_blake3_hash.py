import json

import blake3
import pytest

from ozra import _core


def test_official_vectors(vectors):
    cases = json.loads((vectors / "blake3" / "test_vectors.json").read_text())["cases"]
    assert cases
    for case in cases:
        data = bytes(i % 251 for i in range(case["input_len"]))
        assert _core.blake3_hash(data) == case["hash"][:64], case["input_len"]


@pytest.mark.parametrize("data", [b"", b"\x00", b"a" * 1023, b"b" * 1025, bytes(range(256)) * 4096])
def test_matches_the_reference_package(data):
    assert _core.blake3_hash(data) == blake3.blake3(data).hexdigest()


def test_bytes_subclass_is_accepted():
    class Payload(bytes):
        pass

    assert _core.blake3_hash(Payload(b"abc")) == blake3.blake3(b"abc").hexdigest()
