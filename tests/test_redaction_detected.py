"""Personal data under a top-level key that holds a dot, through process.

The detector reports top-level keys; such a key is redacted as the member it names, while a
path the caller asks for keeps its dotted meaning. Commitments, the merkle root and the
operator's signature are recomputed with the blake3, rfc8785 and PyNaCl packages; the
receipt and chain verifiers and verify_reveal must accept what is written.
"""

import base64
import json

import blake3
import nacl.signing
import pytest
import rfc8785

from ozra import _core

SEED = bytes(range(32))
ALLOW = ("[[rule]]\nid = 'allow'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
ADDRESS = "a@b.co"


@pytest.fixture
def process(tmp_path):
    (tmp_path / "key.seed").write_bytes(SEED)
    (tmp_path / "ozra.toml").write_text(ALLOW)

    def run(fields, **extra):
        action = {"verb": "tool_call", "tool_name": "search", "workflow": "wf", "account": "acct",
                  "session_id": "s-1", "fields": fields, **extra}
        out = json.loads(_core.process(json.dumps(action).encode(), str(tmp_path)))
        assert out["status"] == "allowed", out
        receipt = out["receipt"]
        assert _core.verify_action_receipt(json.dumps(receipt).encode())["kind"] == "Valid"
        chain = (tmp_path / "ozra-local-data" / "chains").glob("*.jsonl")
        (lines,) = [path.read_bytes().decode().split("\n")[:-1] for path in chain]
        assert _core.verify_session_chain(("[" + ",".join(lines) + "]").encode())["kind"] == "Valid"
        content = receipt["content"]
        body = rfc8785.dumps({k: v for k, v in content.items() if k != "action_hash"})
        (signature,) = receipt["signatures"]
        nacl.signing.VerifyKey(base64.b64decode(signature["public_key"])).verify(
            b"ozra-action/v1\x00" + body, base64.b64decode(signature["signature"]))
        return out

    return run


def markers(out):
    return [(m["field_path"], m["algorithm"]) for m in out["receipt"]["content"]["redaction"]["markers"]]


@pytest.mark.parametrize("fields, redact, expected_fields, expected_markers", [
    # Alone: the address no longer reaches the receipt.
    ({"user.email": ADDRESS, "q": "x"}, [],
     {"user.email": "[redacted]", "q": "x"}, ["user.email"]),
    # Beside a nested user.email that holds nothing personal: only the top-level key is taken.
    ({"user": {"email": "x"}, "user.email": ADDRESS}, [],
     {"user": {"email": "x"}, "user.email": "[redacted]"}, ["user.email"]),
    # The caller's path of the same text names the nested member: both go, caller's first.
    ({"user": {"email": "x"}, "user.email": ADDRESS}, ["user.email"],
     {"user": {"email": "[redacted]"}, "user.email": "[redacted]"}, ["user.email", "user.email"]),
    # The caller's path alone does not reach the literal key, and the detector finds nothing else.
    ({"user.email": "x", "user": {"email": "y"}}, ["user.email"],
     {"user.email": "x", "user": {"email": "[redacted]"}}, ["user.email"]),
    # A name without a dot is one member either way and is redacted once.
    ({"ssn": "123-45-6789", "a.b": "c@d.ef"}, ["ssn"],
     {"ssn": "[redacted]", "a.b": "[redacted]"}, ["ssn", "a.b"]),
])
def test_destructive(process, fields, redact, expected_fields, expected_markers):
    out = process(fields, redact_fields=redact)
    assert out["receipt"]["content"]["action"]["fields"] == expected_fields
    assert markers(out) == [(path, "drop/v1") for path in expected_markers]
    assert ADDRESS not in json.dumps(out["receipt"])


def test_commit_and_reveal_commits_each_member_under_the_name_as_written(process):
    fields = {"user": {"email": "x"}, "user.email": ADDRESS, "pii_status": "none"}
    out = process(fields, redact_fields=["user.email"], redact_strategy="commit_and_reveal")
    content = out["receipt"]["content"]
    record = content["redaction"]
    reveals = out["sidecar"]["reveals"]
    assert [r["field_path"] for r in reveals] == [m["field_path"] for m in record["markers"]] == ["user.email"] * 2
    # Caller's path first (the nested "x"), then the detected key (the address).
    assert [r["value_json"] for r in reveals] == ['"x"', json.dumps(ADDRESS)]
    commitments = []
    for reveal, marker in zip(reveals, record["markers"]):
        expected = blake3.blake3(bytes.fromhex(reveal["salt_hex"]) + b"user.email"
                                 + reveal["value_json"].encode()).hexdigest()
        assert marker == {"field_path": "user.email", "algorithm": "salted-blake3/v1", "commitment": expected}
        assert _core.verify_reveal(json.dumps(reveal).encode(), json.dumps(marker).encode()) is True
        commitments.append(expected)
    # Each reveal opens only its own marker.
    assert _core.verify_reveal(json.dumps(reveals[0]).encode(), json.dumps(record["markers"][1]).encode()) is False
    assert record["merkle_root"] == blake3.blake3("".join(c + "\n" for c in commitments).encode()).hexdigest()
    assert content["action"]["fields"] == {"user": {"email": {"_sd": commitments[0]}},
                                           "user.email": {"_sd": commitments[1]}, "pii_status": "found"}
    assert ADDRESS not in json.dumps(out["receipt"])


@pytest.mark.parametrize("function, extra", [(_core.redact_destructive, ()), (_core.redact_commit, ([bytes(32)],))])
def test_the_redaction_functions_keep_the_path_meaning(function, extra):
    fields = json.dumps({"user.email": ADDRESS}).encode()
    redacted, record, *_ = function(fields, ["user.email"], *extra)
    assert json.loads(redacted) == {"user.email": ADDRESS} and record is None
