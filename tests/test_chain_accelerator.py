"""The chain index never turns a refusal into an acceptance.

The writers (suspend, decide, sweep, resume and process) re-check the whole session chain
before they extend it; the chain index lets them skip the signatures of a prefix they
verified before, but only while the chain still starts with those exact bytes. A
signature tampered deep in a long chain after the index saw it (the file rewritten with
the same length) is refused by every writer with the text a full check gives, whatever
the index's state: intact but stale, missing, truncated, damaged, or another session's.

The one exception is process with an intact index: it takes an index that names the
cursor's link and the chain file's length without reading the chain, and so does not see
a rewrite at the same length (as before it checked the chain at all); every lifecycle
writer and every verifier still does.
"""

import json
import shutil

import pytest
from chain_index_support import chain_verdict, check_index, link_hash, read_index, session_files
from project_support import keyed_project

from ozra import _core

SESSION = "long"
OTHER = "other"
PAIRS = 100  # suspended and denied actions: a chain of 2 * PAIRS + 1 links
TAMPERED = 57
EXPIRES = "2026-06-01T00:00:00Z"
ALLOW = ("[[rule]]\nid = 'allow'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")


def action(n, session=None):
    out = {"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct",
           "fields": {"n": n}, "reclassify": False}
    if session is not None:
        out["session_id"] = session
    return json.dumps(out).encode()


def suspend(root, n, session=SESSION):
    return json.loads(_core.process_suspend(action(n), str(root), session, "2d", EXPIRES, "deny", "none", b""))


@pytest.fixture(scope="module")
def template(tmp_path_factory):
    root = keyed_project(tmp_path_factory.mktemp("long-chain"), ALLOW)
    for n in range(PAIRS):
        suspend(root, n)
        _core.process_append_decision(str(root), SESSION, "denied")
    token = suspend(root, "open")["resume_token"]
    suspend(root, 0, session=OTHER)
    check_index(root, SESSION)
    return root, token


@pytest.fixture
def project(template, tmp_path, monkeypatch):
    monkeypatch.delenv("OZRA_KEY_PASSPHRASE", raising=False)
    monkeypatch.delenv("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", raising=False)
    root = tmp_path / "p"
    shutil.copytree(template[0], root)
    return root, template[1]


def tamper_signature(root, seq):
    """One signature changed in place: the chain file keeps its length."""
    path = session_files(root, SESSION)["chain"]
    lines = path.read_bytes().split(b"\n")
    signature = json.loads(lines[seq])["signatures"][0]["signature"].encode()
    changed = signature[:20] + (b"B" if signature[20:21] != b"B" else b"C") + signature[21:]
    lines[seq] = lines[seq].replace(signature, changed)
    before = path.stat().st_size
    path.write_bytes(b"\n".join(lines))
    assert path.stat().st_size == before


def damage_index(root, how):
    index = session_files(root, SESSION)["index"]
    if how == "missing":
        index.unlink()
    elif how == "truncated":
        index.write_bytes(index.read_bytes()[:100])
    elif how == "damaged":  # a count of its last commit changed: that commit's digest no longer holds
        data = index.read_bytes()
        at = data.rindex(b'"links":') + len(b'"links":')
        index.write_bytes(data[:at] + b"9" + data[at:])
    elif how == "another session's":
        shutil.copyfile(session_files(root, OTHER)["index"], index)


def refusal(writer, root, token):
    """The writer's refusal text; every writer raises but resume, which answers."""
    if writer == "resume":
        out = json.loads(_core.process_resume(action("open"), str(root), SESSION, token, b""))
        assert out["decision"] == "refused"
        return out["reason"]
    calls = {
        "suspend": lambda: suspend(root, "new"),
        "decide": lambda: _core.process_append_decision(str(root), SESSION, "approved"),
        "sweep": lambda: _core.process_sweep(str(root), SESSION, "2030-01-01T00:00:00Z"),
        "process": lambda: _core.process(action("new", SESSION), str(root)),
    }
    with pytest.raises(_core.OzraError) as caught:
        calls[writer]()
    return caught.value.args[0]


PREFIX = {
    "suspend": "suspend: session chain would not verify: ",
    "decide": "mint decision link: session chain would not verify: ",
    "sweep": "sweep: session chain did not verify: ",
    "resume": "session chain did not verify: ",
    "process": "pipeline process: session chain would not verify: ",
}


@pytest.mark.parametrize("writer, how", [
    (writer, how) for writer in sorted(PREFIX) for how in ["stale", "missing", "truncated", "damaged", "another session's"]
    if (writer, how) != ("process", "stale")])
def test_a_signature_tampered_deep_in_the_chain_is_refused_whatever_the_index(project, writer, how):
    root, token = project
    tamper_signature(root, TAMPERED)
    damage_index(root, how)
    chain = session_files(root, SESSION)["chain"].read_bytes()
    message = refusal(writer, root, token)
    assert message.startswith(PREFIX[writer] + f"ContentTamper {{ seq: {TAMPERED}, "), message
    assert session_files(root, SESSION)["chain"].read_bytes() == chain
    # The text of a check with no index at all, and the verdict of the offline verifier.
    session_files(root, SESSION)["index"].unlink(missing_ok=True)
    assert refusal(writer, root, token) == message
    assert chain_verdict(_core, root, SESSION)["kind"] == "ContentTamper"


def test_process_does_not_see_a_tamper_behind_an_index_that_agrees_with_the_cursor(project):
    root, token = project
    tamper_signature(root, TAMPERED)
    out = json.loads(_core.process(action("new", SESSION), str(root)))
    assert out["receipt"]["content"]["seq"] == 2 * PAIRS + 1
    for writer in sorted(set(PREFIX) - {"process"}):
        assert refusal(writer, root, token).startswith(PREFIX[writer] + f"ContentTamper {{ seq: {TAMPERED}, ")
    assert chain_verdict(_core, root, SESSION)["kind"] == "ContentTamper"


@pytest.mark.parametrize("how", ["stale", "missing", "truncated", "damaged", "another session's"])
def test_a_sound_chain_is_extended_whatever_the_index(project, how):
    root, _ = project
    if how != "stale":
        damage_index(root, how)
    assert suspend(root, "new")["session_id"] == SESSION
    _core.process_append_decision(str(root), SESSION, "denied")
    assert chain_verdict(_core, root, SESSION) == {"kind": "Valid", "length": 2 * PAIRS + 3}
    check_index(root, SESSION)


def test_a_chain_cut_short_or_grown_behind_the_index_is_read_as_it_is(project):
    root, token = project
    path = session_files(root, SESSION)["chain"]
    lines = path.read_bytes().splitlines(keepends=True)
    # The last link cut off: the index names more bytes than the chain has. The cursor still
    # names the lost link, so the writer refuses; once an operator settles the cursor on the
    # chain's last link, the chain is read as it is.
    path.write_bytes(b"".join(lines[:-1]))
    assert chain_verdict(_core, root, SESSION) == {"kind": "Valid", "length": 2 * PAIRS}
    with pytest.raises(_core.OzraError, match=r"^suspend: session chain would not verify: LinkBroken \{ seq: "):
        suspend(root, "again")
    kept = json.loads(lines[-2])["content"]
    session_files(root, SESSION)["cursor"].write_text(json.dumps(
        {"session_id": SESSION, "last_seq": kept["seq"], "last_hash": link_hash(kept)}))
    suspend(root, "again")
    [*_, last] = path.read_bytes().splitlines()
    assert json.loads(last)["content"]["seq"] == 2 * PAIRS
    check_index(root, SESSION)
    # A link appended behind the index's back, then tampered: the links past the index are
    # verified.
    index = session_files(root, SESSION)["index"].read_bytes()
    _core.process_append_decision(str(root), SESSION, "denied")
    session_files(root, SESSION)["index"].write_bytes(index)
    tamper_signature(root, 2 * PAIRS + 1)
    assert refusal("suspend", root, token).startswith(
        PREFIX["suspend"] + f"ContentTamper {{ seq: {2 * PAIRS + 1}, ")


def test_the_last_link_is_found_behind_blank_lines_and_when_longer_than_a_read(project):
    """A decision builds on the chain's last link; with the whole chain vouched for by the
    index, that link is read back from the end of the file."""
    root, _ = project
    big = json.dumps({"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct",
                      "fields": {"blob": "x" * 600_000}, "reclassify": False}).encode()
    _core.process_suspend(big, str(root), SESSION, "2d", EXPIRES, "deny", "none", b"")
    path = session_files(root, SESSION)["chain"]
    with open(path, "ab") as f:
        f.write(b"\n \r\n\n")
    # A sweep before the deadline appends nothing and leaves an index for the whole file.
    assert _core.process_sweep(str(root), SESSION, "2026-01-01T00:00:00Z") == {"outcome": "not_yet_due"}
    assert read_index(session_files(root, SESSION)["index"])[0]["chain_length"] == path.stat().st_size
    _core.process_append_decision(str(root), SESSION, "denied")
    [*_, suspended, denied] = [json.loads(line) for line in path.read_bytes().splitlines() if line.strip()]
    assert denied["content"]["kind"] == "denied"
    assert denied["content"]["action"] == suspended["content"]["action"]
    assert chain_verdict(_core, root, SESSION) == {"kind": "Valid", "length": 2 * PAIRS + 3}
    check_index(root, SESSION)
