"""process refuses an action that its session chain would not take.

The session-chain rules allow one fast `action` receipt per action spec, so a second
identical action in one session would leave a chain that no verifier accepts and that no
lifecycle call can extend. process checks its receipt against the chain before it signs
anything: the repeat is refused with the verdict, and the chain, the cursor and the audit
log stay as they were. The chain index beside the cursor only saves work: deleted,
truncated, damaged, stale or taken from another session, it gives the same answers, and
the next call leaves a correct one behind (checked here with the blake3 package).

When the index names the link the cursor names and the chain file has the length the
index covers, process takes the index without reading the chain; the lifecycle writers
still hash every byte the index covers.
"""

import json
import shutil

import blake3
import pytest
from chain_index_support import (action_spec, appended_fold, chain_verdict, check_index, compact, index_lines,
                                 read_index, replace_commit, session_files)
from project_support import keyed_project

from ozra import _core

SESSION = "s-1"
ACTION = {"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct", "reclassify": False}
ALLOW = ("[[rule]]\nid = 'allow'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
VERDICT = "pipeline process: session chain would not verify: IllegalTransition { seq: %d, detail: \"%s\" }"
# The refusal names the link that holds the action: a fast action's may be the answer to a
# call a crash cut short, which a new session would record twice.
REFUSED = (VERDICT + "; this session already holds this action (its link at seq %d): if a crash cut short the call "
           "that sent it, act on that link, its answer, and do not send it again; otherwise give it its own session_id")
PARKED = VERDICT + "; this session already holds this action (its latest link at seq %d): give it its own session_id"
# Without a readable chain to find the link in.
UNNAMED = VERDICT + "; this session already holds this action: give it its own session_id"
REPEAT = "Action follows a fast `action`; only a single `completed` may follow the fast allow path"


def action(cmd, session=SESSION):
    return json.dumps({**ACTION, "fields": {"cmd": cmd}, "session_id": session}).encode()


@pytest.fixture
def root(tmp_path, monkeypatch):
    monkeypatch.delenv("OZRA_KEY_PASSPHRASE", raising=False)
    monkeypatch.delenv("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", raising=False)
    return keyed_project(tmp_path, ALLOW)


def files(root, session=SESSION):
    return session_files(root, session)


def verdict(root):
    return chain_verdict(_core, root, SESSION)


def snapshot(root):
    paths = [*files(root).values(), root / "ozra-local-data" / "audit.jsonl", root / "ozra-local-data" / "approvals.jsonl"]
    return {str(p): p.read_bytes() if p.exists() else None for p in paths if not p.name.endswith(".index.json")}


def run(root, cmd, session=SESSION):
    return json.loads(_core.process(action(cmd, session), str(root)))


def refusal(root, cmd):
    with pytest.raises(_core.OzraError) as caught:
        _core.process(action(cmd), str(root))
    return caught.value.args[0]


def test_a_repeated_action_is_refused_and_nothing_is_written(root):
    run(root, "ls")
    before = snapshot(root)
    assert refusal(root, "ls") == REFUSED % (1, REPEAT, 0)
    assert snapshot(root) == before
    # Another action goes on from the same point.
    assert run(root, "pwd")["receipt"]["content"]["seq"] == 1
    assert refusal(root, "ls") == REFUSED % (2, REPEAT, 0)
    assert refusal(root, "pwd") == REFUSED % (2, REPEAT, 1)
    assert verdict(root) == {"kind": "Valid", "length": 2}
    # The second link went in without the chain being read: folded into the index.
    check_index(root, SESSION, hashed_whole=False)


SUSPEND = ("2d", "2099-01-01T00:00:00Z", "deny", "none", b"")


@pytest.mark.parametrize("decisions, seq, detail", [
    ((), 1, "Action is not a legal next step for this action spec"),
    (("approved",), 2, "Action follows `approved`; only `completed` (the fire) is legal"),
    (("denied",), 2, "Action follows a terminal for the same action spec — the lifecycle is closed"),
])
def test_an_action_already_suspended_in_its_session_is_refused(root, decisions, seq, detail):
    run(root, "pwd")  # another action before it: the named link is the parked action's latest
    _core.process_suspend(json.dumps({**ACTION, "fields": {"cmd": "ls"}}).encode(), str(root), SESSION, *SUSPEND)
    for kind in decisions:
        _core.process_append_decision(str(root), SESSION, kind)
    before = snapshot(root)
    assert refusal(root, "ls") == PARKED % (seq + 1, detail, seq)
    assert snapshot(root) == before
    assert verdict(root) == {"kind": "Valid", "length": seq + 1}


def damage_index(root, how):
    index = files(root)["index"]
    if how == "deleted":
        index.unlink()
    elif how == "truncated":
        index.write_bytes(index.read_bytes()[:len(index.read_bytes()) // 2])
    elif how == "not JSON":
        index.write_bytes(b"\x00" * 64)
    elif how == "a spec dropped":
        # Well formed, but the reference to the trie's root no longer holds: never trusted,
        # or the first action would be taken again.
        data = index.read_bytes()
        root_at = read_index(index)[0]["specs"]["at"]
        line = index_lines(data)[root_at]
        node = json.loads(line)
        node["children"] = [child for child in node["children"]
                            if "0123456789abcdef"[child["digit"]] != spec_of(root, "ls")[0]]
        index.write_bytes(data[:root_at] + compact(node) + data[root_at + len(line):])
    elif how == "a directory":
        index.unlink()
        index.mkdir()
    elif how == "a link to an outside file":
        outside = root / "outside.json"
        outside.write_bytes(index.read_bytes())
        index.unlink()
        index.symlink_to(outside)


def spec_of(root, cmd):
    for line in files(root)["chain"].read_bytes().splitlines():
        content = json.loads(line)["content"]
        if content["action"]["fields"] == {"cmd": cmd}:
            return action_spec(content)
    raise AssertionError(cmd)


@pytest.mark.parametrize("how", ["deleted", "truncated", "not JSON", "a spec dropped", "a directory",
                                 "a link to an outside file"])
def test_a_missing_or_damaged_index_gives_the_same_answers(root, how):
    for cmd in ("ls", "pwd", "id"):
        run(root, cmd)
    damage_index(root, how)
    outside = (root / "outside.json").read_bytes() if how == "a link to an outside file" else None
    assert refusal(root, "ls") == REFUSED % (3, REPEAT, 0)
    assert refusal(root, "id") == REFUSED % (3, REPEAT, 2)
    assert run(root, "date")["receipt"]["content"]["seq"] == 3
    assert verdict(root) == {"kind": "Valid", "length": 4}
    if how != "a directory":
        check_index(root, SESSION)
    if outside is not None:  # never followed: the link was replaced, its target left alone
        assert (root / "outside.json").read_bytes() == outside
        assert not files(root)["index"].is_symlink()


def test_a_stale_index_or_another_sessions_gives_the_same_answers(root):
    run(root, "ls")
    stale = files(root)["index"].read_bytes()
    run(root, "pwd")
    run(root, "id")
    # The index of an earlier point: the links after it are checked.
    files(root)["index"].write_bytes(stale)
    assert refusal(root, "id") == REFUSED % (3, REPEAT, 2)
    assert refusal(root, "ls") == REFUSED % (3, REPEAT, 0)
    run(root, "date")
    check_index(root, SESSION)
    # Another session's index, which names other bytes.
    run(root, "ls", session="s-2")
    shutil.copyfile(files(root, "s-2")["index"], files(root)["index"])
    assert refusal(root, "pwd") == REFUSED % (4, REPEAT, 1)
    assert run(root, "uname")["receipt"]["content"]["seq"] == 4
    check_index(root, SESSION)
    assert verdict(root) == {"kind": "Valid", "length": 5}


def test_a_chain_that_does_not_verify_refuses_the_next_action(root):
    """The chain as the cursor knows it is gone: a receipt at seq 1 would start a chain
    that no verifier accepts."""
    run(root, "ls")
    files(root)["chain"].write_bytes(b"")
    before = snapshot(root)
    message = refusal(root, "pwd")
    assert message == ("pipeline process: session chain would not verify: LinkBroken { seq: 1, detail: "
                       "\"genesis receipt has seq 1, expected 0\" }")
    assert snapshot(root) == before


def garble_line(root, n):
    """Line n's bytes replaced by as many others that read as no receipt: same length."""
    path = files(root)["chain"]
    lines = path.read_bytes().split(b"\n")
    lines[n] = b"#" * len(lines[n])
    path.write_bytes(b"\n".join(lines))


SUSPEND_NEW = (json.dumps({**ACTION, "fields": {"cmd": "new"}}).encode(),)
UNREADABLE = "parse chain receipt: expected value at line 1 column 1"


@pytest.mark.parametrize("line", [0, 1], ids=["in the hashed prefix", "appended without reading"])
def test_process_takes_an_index_that_agrees_with_the_cursor_without_reading_the_chain(root, line):
    for cmd in ("ls", "pwd", "id"):
        run(root, cmd)  # "ls" is hashed whole into the index; "pwd" and "id" folded into it
    garble_line(root, line)
    # Cursor, index and the file's length agree: the chain is not read, the specs it holds
    # come from the index.
    assert run(root, "date")["receipt"]["content"]["seq"] == 3
    # The chain is not read to take the action; a refusal reads it for the link it names,
    # and finds none past the garbled line.
    assert refusal(root, "pwd") == UNNAMED % (4, REPEAT)
    # A lifecycle writer hashes every byte the index covers, the appended lines included.
    before = snapshot(root)
    with pytest.raises(_core.OzraError) as caught:
        _core.process_suspend(*SUSPEND_NEW, str(root), SESSION, *SUSPEND)
    assert caught.value.args[0] == UNREADABLE
    assert snapshot(root) == before


@pytest.mark.parametrize("how", ["index deleted", "index stale", "chain longer"])
def test_process_reads_the_chain_when_the_index_does_not_agree(root, how):
    for cmd in ("ls", "pwd"):
        run(root, cmd)
    stale = files(root)["index"].read_bytes()
    run(root, "id")
    garble_line(root, 1)
    if how == "index deleted":
        files(root)["index"].unlink()
    elif how == "index stale":  # names the link before the cursor's
        files(root)["index"].write_bytes(stale)
    else:  # a blank line more than the index covers
        with open(files(root)["chain"], "ab") as f:
            f.write(b"\n")
    before = snapshot(root)
    assert refusal(root, "date") == "pipeline process: session chain would not verify: " + UNREADABLE
    assert snapshot(root) == before


def test_a_line_process_appended_is_verified_by_the_next_lifecycle_writer(root):
    """process does not verify the signatures of the lines it appends without reading the
    chain; the index vouches only for their bytes. A lifecycle writer verifies them before it
    takes the index's state: a link whose signature does not hold (as a faulty signer would
    leave it), with an index that vouches for its bytes, is refused with the text a check
    with no index gives."""
    for cmd in ("ls", "pwd"):
        run(root, cmd)  # "pwd" is appended without reading the chain
    paths = files(root)
    lines = paths["chain"].read_bytes().splitlines(keepends=True)
    link = json.loads(lines[1])
    signature = link["signatures"][0]["signature"]
    link["signatures"][0]["signature"] = ("B" if signature[0] == "A" else "A") + signature[1:]
    lines[1] = json.dumps(link, separators=(",", ":"), ensure_ascii=False).encode() + b"\n"
    paths["chain"].write_bytes(b"".join(lines))
    assert read_index(paths["index"])[0]["hashed_length"] == len(lines[0])
    replace_commit(paths["index"], appended_blake3=appended_fold(lines[1:]),
                   last_line={"start": len(lines[0]), "blake3": blake3.blake3(lines[1]).hexdigest()})
    check_index(root, SESSION, hashed_whole=False)  # the index vouches for the bytes as they are

    without_index = root.parent / "without-index"
    shutil.copytree(root, without_index)
    files(without_index)["index"].unlink()
    texts = []
    for project in (root, without_index):
        with pytest.raises(_core.OzraError) as caught:
            _core.process_suspend(*SUSPEND_NEW, str(project), SESSION, *SUSPEND)
        texts.append(caught.value.args[0])
    assert texts[0] == texts[1]
    assert "ContentTamper" in texts[0]
