"""Files whose last line lost its line feed, or was torn part-way, before the next append.

An entry or link that reads whole is kept and the next append terminates it; only a piece that
does not read (what an append that died part-way leaves) is cut. The audit log's hash chain is
recomputed here with the blake3 and rfc8785 packages, session chains go through
verify_session_chain.
"""
import json

import blake3
import pytest
import rfc8785

from project_support import keyed_project, unwritable
from ozra import _core

SESSION = "s-1"
GENESIS = "0" * 64
AUDIT_TAG = b"ozra-audit/v1\x00"
ALLOW = ("[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")


@pytest.fixture
def root(tmp_path, monkeypatch):
    monkeypatch.delenv("OZRA_KEY_PASSPHRASE", raising=False)
    monkeypatch.delenv("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", raising=False)
    return keyed_project(tmp_path, ALLOW)


def process(root, q="weather"):
    action = {"verb": "tool_call", "tool_name": "search", "workflow": "wf", "account": "acct",
              "session_id": SESSION, "fields": {"q": q}, "reclassify": False}
    return json.loads(_core.process(json.dumps(action).encode(), str(root)))


def suspend(root):
    action = {"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct",
              "fields": {"cmd": "ls"}, "reclassify": False}
    _core.process_suspend(json.dumps(action).encode(), str(root), SESSION, "2d", "2026-06-01T00:00:00Z", "deny",
                          "none", b"")


def audit_path(root):
    return root / "ozra-local-data" / "audit.jsonl"


def chain_path(root):
    return root / "ozra-local-data" / "chains" / (blake3.blake3(SESSION.encode()).hexdigest() + ".jsonl")


def cursor_path(root):
    return chain_path(root).with_suffix(".json")


def audit_entries(root):
    """The audit log's entries, their hash chain recomputed outside the module."""
    entries = [json.loads(line) for line in audit_path(root).read_bytes().splitlines()]
    prev = GENESIS
    for seq, entry in enumerate(entries):
        assert entry["seq"] == seq and entry["prev_hash"] == prev
        body = {k: v for k, v in entry.items() if k != "entry_hash"}
        assert entry["entry_hash"] == blake3.blake3(AUDIT_TAG + rfc8785.dumps({"audit_entry": body})).hexdigest()
        prev = entry["entry_hash"]
    return entries


def chain_verdict(root):
    lines = chain_path(root).read_bytes().splitlines()
    return _core.verify_session_chain(b"[" + b",".join(lines) + b"]")


def strip_final_newline(path):
    data = path.read_bytes()
    assert data.endswith(b"\n")
    path.write_bytes(data[:-1])
    return data[:-1]


# ---- the audit log ----

def test_an_audit_entry_without_its_newline_is_kept_and_terminated(root):
    process(root, "a")
    process(root, "b")
    kept = strip_final_newline(audit_path(root))
    process(root, "c")
    assert audit_path(root).read_bytes().startswith(kept + b"\n")
    entries = audit_entries(root)
    assert [e["seq"] for e in entries] == [0, 1, 2]


def test_a_torn_audit_line_is_cut_and_its_seq_taken_again(root):
    process(root, "a")
    whole = audit_path(root).read_bytes()
    process(root, "b")
    second = audit_path(root).read_bytes()[len(whole):]
    audit_path(root).write_bytes(whole + second[: len(second) // 2])
    process(root, "c")
    entries = audit_entries(root)
    assert [e["seq"] for e in entries] == [0, 1]
    assert audit_path(root).read_bytes().startswith(whole)


def test_an_unterminated_audit_entry_that_does_not_verify_refuses_the_log(root):
    process(root, "a")
    first = audit_path(root).read_bytes()
    audit_path(root).write_bytes(first + first[:-1])  # seq 0 again, without its newline
    with pytest.raises(_core.OzraError, match="audit chain broken at seq 1: "):
        process(root, "b")
    assert audit_path(root).read_bytes() == first + first[:-1]


def test_a_torn_audit_tail_that_cannot_be_cut_says_so(root):
    process(root, "a")
    torn = audit_path(root).read_bytes() + b'{"seq":1,"prev'
    audit_path(root).write_bytes(torn)
    undo = unwritable(audit_path(root))
    try:
        with pytest.raises(_core.OzraError) as refused:
            process(root, "b")
    finally:
        undo()
    message = str(refused.value)
    assert message.startswith(f"open audit log: audit log I/O error on {audit_path(root)}: "
                              "cannot cut the unfinished last line: the file cannot be written ("), message
    assert "Invalid argument" not in message
    assert audit_path(root).read_bytes() == torn


# ---- session chains: process and the lifecycle appends follow one rule ----

def first_link_by_process(root):
    process(root, "a")


ROADS = {
    "process": (first_link_by_process, lambda root: process(root, "next")),
    "lifecycle": (suspend, lambda root: _core.process_append_decision(str(root), SESSION, "escalated")),
}


@pytest.mark.parametrize("road", ROADS)
def test_a_committed_link_without_its_newline_is_terminated(root, road):
    first, append = ROADS[road]
    first(root)
    kept = strip_final_newline(chain_path(root))
    append(root)
    assert chain_path(root).read_bytes().startswith(kept + b"\n")
    assert chain_verdict(root) == {"kind": "Valid", "length": 2}


@pytest.mark.parametrize("road", ROADS)
def test_a_torn_link_after_the_committed_one_is_cut(root, road):
    first, append = ROADS[road]
    first(root)
    committed = chain_path(root).read_bytes()
    chain_path(root).write_bytes(committed + committed[: len(committed) // 2])
    append(root)
    assert chain_path(root).read_bytes().startswith(committed)
    assert chain_verdict(root) == {"kind": "Valid", "length": 2}
    assert _core.process_read_chain_head(str(root), SESSION) is not None


@pytest.mark.parametrize("road", ROADS)
def test_an_unterminated_link_the_cursor_never_committed_is_refused(root, road):
    first, append = ROADS[road]
    first(root)
    append(root)
    committed = chain_path(root).read_bytes()
    cursor = cursor_path(root).read_bytes()
    stray = committed + committed.split(b"\n")[0]  # a whole receipt, but not the cursor's last link
    chain_path(root).write_bytes(stray)
    with pytest.raises(_core.OzraError) as refused:
        append(root)
    # Both roads check the chain before they append: the stray copy breaks its links.
    assert "session chain would not verify" in str(refused.value)
    assert chain_path(root).read_bytes() == stray
    assert cursor_path(root).read_bytes() == cursor


# ---- the cursor ----

@pytest.mark.parametrize("last_hash", ["zz", "A" * 64, "0" * 63, "0" * 65])
def test_a_cursor_whose_last_hash_is_not_a_digest_is_damaged(root, last_hash):
    process(root, "a")
    chain = chain_path(root).read_bytes()
    cursor = json.loads(cursor_path(root).read_text())
    cursor["last_hash"] = last_hash
    cursor_path(root).write_text(json.dumps(cursor))
    with pytest.raises(_core.OzraError) as refused:
        process(root, "b")
    assert str(refused.value).endswith(
        f"session cursor is corrupt at {cursor_path(root)}: cursor last_hash is not 64 lowercase hex digits")
    assert chain_path(root).read_bytes() == chain
