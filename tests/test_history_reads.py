"""Reads whose input grows with a project's history, taken one link or one receipt at a time:
the chain head and the compliance report give the answers and the failure texts of reading
everything first, on damaged and edge inputs."""
import json
import os

import blake3
import pytest

from evidence_support import signed_receipts
from project_support import keyed_project
from ozra import _core

SESSION = "sess-1"
ACTION = {"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct",
          "fields": {"cmd": "ls"}, "reclassify": False}
MISSING_ALG = "parse chain receipt: missing field `alg` at line 1 column 2"
NOT_UTF8 = "read chain file: stream did not contain valid UTF-8"


@pytest.fixture(scope="module")
def links(tmp_path_factory):
    """A suspended link and the denial after it, as the lifecycle writes them."""
    root = keyed_project(tmp_path_factory.mktemp("links"))
    _core.process_suspend(json.dumps(ACTION).encode(), str(root), SESSION, "2d", "2099-01-01T00:00:00Z", "deny",
                          "none", b"")
    _core.process_append_decision(str(root), SESSION, "denied")
    path = root / "ozra-local-data" / "chains" / (blake3.blake3(SESSION.encode()).hexdigest() + ".jsonl")
    suspended, denied = path.read_bytes().splitlines()
    # Longer than one read of the file: the line spans several.
    padded = suspended.replace(b'"fields":{', b'"fields":{"pad":"' + "\u6f22".encode() * 400_000 + b'",')
    return {"s": suspended, "d": denied, "long": padded}


@pytest.mark.parametrize("parts, expected", [
    pytest.param([], None, id="empty-file"),
    pytest.param([b"\n \r\n\xe3\x80\x80\n\xc2\xa0"], None, id="blank-lines-only"),
    pytest.param(["s", b"\n", "d"], "denied", id="last-piece-without-line-feed"),
    pytest.param(["s", b"\r\n\n  \n", "d", b"\r\n"], "denied", id="crlf-and-blank-lines"),
    pytest.param(["d", b"\n", "s", b"\r"], "suspended", id="last-piece-ending-in-cr"),
    pytest.param(["s", b"\n{}\n", "d", b"\n"], MISSING_ALG, id="bad-middle-line"),
    pytest.param(["s", b"\n{}\n\xff\n", "d"], MISSING_ALG, id="first-bad-line-wins"),
    pytest.param(["s", b"\n\xff\n{}\n", "d"], NOT_UTF8, id="invalid-utf8-first"),
    # An unterminated last piece that does not read is what a dying append left: no link.
    pytest.param(["s", b"\n{\"alg\":"], "suspended", id="cut-last-line"),
    pytest.param(["s", b"\n", "long", b"\n", "d", b"\n"], "denied", id="long-middle-line"),
    pytest.param(["d", b"\n", "long"], "suspended", id="long-last-line"),
])
def test_chain_head_as_reading_the_whole_chain(tmp_path, links, parts, expected):
    chains = tmp_path / "ozra-local-data" / "chains"
    chains.mkdir(parents=True)
    path = chains / (blake3.blake3(SESSION.encode()).hexdigest() + ".jsonl")
    path.write_bytes(b"".join(links[p] if isinstance(p, str) else p for p in parts))
    if expected is not None and expected.startswith(("parse chain receipt: ", "read chain file: ")):
        with pytest.raises(_core.OzraError) as caught:
            _core.process_read_chain_head(str(tmp_path), SESSION)
        assert caught.value.args == (expected,)
    else:
        assert _core.process_read_chain_head(str(tmp_path), SESSION) == expected


def test_chain_head_of_a_folder_is_refused(tmp_path):
    path = tmp_path / "ozra-local-data" / "chains" / (blake3.blake3(SESSION.encode()).hexdigest() + ".jsonl")
    os.makedirs(path)
    with pytest.raises(_core.OzraError) as caught:
        _core.process_read_chain_head(str(tmp_path), SESSION)
    assert caught.value.args == (f"open chain file {path}: {path} is a directory, not a regular file",)


def test_report_refuses_a_bad_line_among_valid_receipts():
    good = signed_receipts(3)
    whole = _core.build_compliance_report("\n".join(good))
    assert json.loads(whole)["evidence_detected"] == ["signed_receipt", "policy_gate", "tofu_pin"]
    # The last piece counts without a line feed, blank lines and CR LF change nothing.
    assert _core.build_compliance_report("\r\n\n" + "\r\n \n".join(good) + "\n") == whole
    for text, line in [
        ("\n".join([good[0], good[1], "[]", good[2]]), 3),
        ("\n".join([good[0], "", good[1], good[2], "{"]), 5),
    ]:
        with pytest.raises(ValueError) as caught:
            _core.build_compliance_report(text)
        assert caught.value.args[0].startswith(f"receipts_jsonl line {line}: ")
