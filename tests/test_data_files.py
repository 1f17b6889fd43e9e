"""The files a project keeps are opened only as regular files, never through a final symbolic link.

A cloned repository or a hostile neighbour can put anything where a project's file belongs: a
symbolic link to another project's key or log, a FIFO that never answers, a link to /dev/zero
that never ends, a directory. Each one is refused with the path and what stands there, and the
file a link points at is left exactly as it was. load_key, whose caller names the path, follows a
link but still reads only a regular file.

A watchdog turns a hang (a FIFO opened for reading waits for a writer) into a failed run.
"""
import faulthandler
import json
import os
import shutil
import subprocess

import blake3
import pytest

import guide_code
from project_support import IDENTITY_SEED, keyed_project
from ozra import _core

OUTSIDE = b"another project's file\n{\"torn"
SESSION = "s-1"
ALLOW = ("[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
ACTION = {"verb": "tool_call", "tool_name": "search", "workflow": "wf", "account": "acct",
          "session_id": SESSION, "fields": {"q": "weather"}}
KIND = {"symlink": "a symbolic link", "devzero": "a symbolic link", "fifo": "a FIFO", "directory": "a directory"}


@pytest.fixture(autouse=True)
def watchdog():
    faulthandler.dump_traceback_later(60, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.fixture
def root(tmp_path, monkeypatch):
    monkeypatch.delenv("OZRA_KEY_PASSPHRASE", raising=False)
    monkeypatch.delenv("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", raising=False)
    return keyed_project(tmp_path / "project", ALLOW)


def session_file(root, extension):
    return root / "ozra-local-data" / "chains" / (blake3.blake3(SESSION.encode()).hexdigest() + extension)


def process(root, **changes):
    return json.loads(_core.process(json.dumps({**ACTION, **changes}).encode(), str(root)))


def suspend(root):
    action = json.dumps({**ACTION, "reclassify": False}).encode()
    return json.loads(_core.process_suspend(action, str(root), SESSION, "2d", "2026-06-01T00:00:00Z", "deny",
                                            "none", b""))


def claim_path(root, spec):
    framed = len(SESSION).to_bytes(8, "little") + SESSION.encode() + len(spec).to_bytes(8, "little") + spec.encode()
    return root / "ozra-local-data" / "claims" / (blake3.blake3(framed).hexdigest() + ".claim")


def plant(path, kind, outside):
    """Puts `kind` where the file `path` belongs; gives the outside file a link points at."""
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists() or path.is_symlink():
        path.unlink()
    if kind == "symlink":
        path.symlink_to(outside)
    elif kind == "devzero":
        path.symlink_to("/dev/zero")
    elif kind == "fifo":
        os.mkfifo(path)
    else:
        path.mkdir()


def prime_decision(root):
    suspend(root)
    return lambda: _core.process_append_decision(str(root), SESSION, "approved")


def prime_claim(root):
    result = suspend(root)
    _core.process_append_decision(str(root), SESSION, "approved")
    action = json.dumps({**ACTION, "reclassify": False}).encode()
    return (lambda: _core.process_resume(action, str(root), SESSION, result["resume_token"], b""),
            claim_path(root, result["action_spec"]))


# Each of the project's files: where it stands, and the call that opens it (after whatever
# must exist before it is reached).
def place(root, name):
    data = root / "ozra-local-data"
    run = lambda: process(root)  # noqa: E731
    if name == "ozra.toml":
        return root / "ozra.toml", run
    if name == "identity.key":
        return data / "identity.key", run
    if name == "key.seed":
        (data / "identity.key").unlink()
        return root / "key.seed", run
    if name == "decision.key":
        return data / "decision.key", prime_decision(root)
    if name == "audit.jsonl":
        return data / "audit.jsonl", run
    if name == "approvals.jsonl":
        (root / "ozra.toml").unlink()  # no rule: the action waits for a human, in the queue
        return data / "approvals.jsonl", run
    if name == "chain":
        return session_file(root, ".jsonl"), run
    if name == "cursor":
        return session_file(root, ".json"), run
    if name == "lock":
        return session_file(root, ".lock"), run
    call, path = prime_claim(root)
    return path, call


FILES = ["ozra.toml", "identity.key", "key.seed", "decision.key", "audit.jsonl", "approvals.jsonl", "chain",
         "cursor", "lock", "claim"]


@pytest.mark.parametrize("kind", ["symlink", "fifo", "devzero", "directory"])
@pytest.mark.parametrize("name", FILES)
def test_a_project_file_that_is_not_a_regular_file_is_refused(root, tmp_path, name, kind):
    outside = tmp_path / "outside.bin"
    outside.write_bytes(OUTSIDE)
    path, call = place(root, name)
    plant(path, kind, outside)
    if name == "claim":
        # A claim store that cannot be trusted never fires the action (its refusal text is
        # checked natively).
        assert json.loads(call()) == {"decision": "uncertain", "committed": False}
    else:
        with pytest.raises(_core.OzraError) as refused:
            call()
        assert f"{path} is {KIND[kind]}, not a regular file" in str(refused.value)
    assert outside.read_bytes() == OUTSIDE
    if kind == "fifo":
        assert path.is_fifo()


# The files written in place, and a call that would append to, cut or rewrite each one.
LINKED = ["audit.jsonl", "approvals.jsonl", "chain", "cursor", "claim"]


@pytest.mark.parametrize("target", ["identity.key", "outside"])
@pytest.mark.parametrize("name", LINKED)
def test_a_project_file_with_a_second_name_is_refused_and_the_other_name_kept(root, tmp_path, name, target):
    """A hard link (kept by tar and backup restores, made by cp -al) to a key or to a file
    elsewhere: the link is not followed by anything, so only the number of names tells."""
    outside = tmp_path / "outside.bin"
    outside.write_bytes(OUTSIDE)
    key = root / "ozra-local-data" / "identity.key"
    shared = key if target == "identity.key" else outside
    original = shared.read_bytes()
    path, call = place(root, name)
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists():
        path.unlink()
    os.link(shared, path)
    if name == "claim":
        assert json.loads(call()) == {"decision": "uncertain", "committed": False}
    else:
        with pytest.raises(_core.OzraError) as refused:
            call()
        assert f"{path} has 2 hard links, not one" in str(refused.value)
    assert shared.read_bytes() == original


@pytest.mark.parametrize("target", ["identity.key", "outside"])
def test_a_lock_file_with_a_second_name_is_only_locked(root, tmp_path, target):
    """A session's lock file is never written: a second name for it changes nothing, and the
    calls that lock it go on."""
    outside = tmp_path / "outside.bin"
    outside.write_bytes(OUTSIDE)
    shared = root / "ozra-local-data" / "identity.key" if target == "identity.key" else outside
    original = shared.read_bytes()
    lock = session_file(root, ".lock")
    lock.parent.mkdir(parents=True)
    os.link(shared, lock)
    assert process(root)["status"] == "allowed"
    assert json.loads(suspend_other(root))["session_id"] == SESSION
    assert _core.process_sweep(str(root), SESSION, "2026-05-31T23:59:59Z") == {"outcome": "not_yet_due"}
    assert shared.read_bytes() == original and os.stat(lock).st_nlink == 2


def test_a_hard_linked_chain_is_refused_by_the_lifecycle_writers_with_nothing_written(root):
    key = root / "ozra-local-data" / "decision.key"
    chain = session_file(root, ".jsonl")
    chain.parent.mkdir(parents=True)
    os.link(key, chain)
    with pytest.raises(_core.OzraError) as refused:
        suspend(root)
    assert refused.value.args == (f"open chain file {chain}: {chain} has 2 hard links, not one",)
    assert key.read_bytes() == bytes([9]) * 32
    assert not session_file(root, ".json").exists()


def _project_files(root):
    """Every file under ozra-local-data with its bytes, the chain index left out (an accelerator
    a reader may store)."""
    data = root / "ozra-local-data"
    return {str(path.relative_to(data)): path.read_bytes() for path in sorted(data.rglob("*"))
            if path.is_file() and not path.name.endswith(".index.json")}


@pytest.mark.parametrize("writer", ["process", "suspend", "decision", "sweep at the deadline"])
def test_a_chain_backed_up_as_a_hard_link_is_read_and_never_written(root, tmp_path, writer):
    """A backup made with `cp -l` gives the chain a second name: the calls that only read it
    answer, and every writer refuses before it writes anything, the backup kept as it was."""
    suspend(root)
    chain = session_file(root, ".jsonl")
    backup = tmp_path / "backup.jsonl"
    os.link(chain, backup)
    saved = backup.read_bytes()

    assert _core.process_read_chain_head(str(root), SESSION) == "suspended"
    assert _core.process_sweep(str(root), SESSION, "2026-05-31T23:59:59Z") == {"outcome": "not_yet_due"}

    before = _project_files(root)
    calls = {
        "process": lambda: process(root, fields={"q": "rain"}),
        "suspend": lambda: suspend(root),
        "decision": lambda: _core.process_append_decision(str(root), SESSION, "approved"),
        "sweep at the deadline": lambda: _core.process_sweep(str(root), SESSION, "2026-06-01T00:00:00Z"),
    }
    with pytest.raises(_core.OzraError) as refused:
        calls[writer]()
    text = f"open chain file {chain}: {chain} has 2 hard links, not one"
    assert refused.value.args == (("pipeline process: session chain would not verify: " + text)
                                  if writer == "process" else text,)
    assert _project_files(root) == before
    assert backup.read_bytes() == saved


def _files_of(folder):
    return {str(path.relative_to(folder)): path.read_bytes() for path in sorted(folder.rglob("*")) if path.is_file()}


@pytest.fixture
def backed_up(tmp_path, monkeypatch):
    """A project whose whole ozra-local-data a `cp -al` backup shares: an allowed action, an
    open suspension in SESSION and an approved one in "s-2". Where the guide's commands
    expect it, beside the backup."""
    monkeypatch.delenv("OZRA_KEY_PASSPHRASE", raising=False)
    monkeypatch.delenv("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", raising=False)
    project = keyed_project(tmp_path / "my-agent-project", ALLOW)
    assert process(project, session_id="s-0")["status"] == "allowed"
    suspend(project)
    approved = json.loads(_core.process_suspend(json.dumps({**ACTION, "reclassify": False}).encode(), str(project),
                                                "s-2", "2d", "2026-06-01T00:00:00Z", "deny", "none", b""))
    _core.process_append_decision(str(project), "s-2", "approved")
    backup = tmp_path / "backup"
    subprocess.run(["cp", "-al", str(project / "ozra-local-data"), str(backup)], check=True)
    return project, backup, approved["resume_token"]


def _linked_writers(project, token):
    """Each writer, the file it is refused at in a project whose every file has a second
    name, the text before that file's path, and the call."""
    data = project / "ozra-local-data"
    chain, cursor = session_file(project, ".jsonl"), session_file(project, ".json")
    approved_chain = data / "chains" / (blake3.blake3(b"s-2").hexdigest() + ".jsonl")
    resume_input = json.dumps({**ACTION, "reclassify": False}).encode()
    return {
        "process": (data / "audit.jsonl", "open audit log: audit log I/O error on ",
                    lambda: process(project, session_id="s-0", fields={"q": "rain"})),
        "suspend": (chain, "open chain file ", lambda: suspend_other(project)),
        "decision": (chain, "open chain file ", lambda: _core.process_append_decision(str(project), SESSION, "denied")),
        "sweep at the deadline": (cursor, "cursor stage: session cursor I/O failed at ",
                                  lambda: _core.process_sweep(str(project), SESSION, "2026-06-01T00:00:00Z")),
        "resume": (approved_chain, "open chain file ",
                   lambda: _core.process_resume(resume_input, str(project), "s-2", token, b"")),
    }


def suspend_other(project):
    action = json.dumps({**ACTION, "fields": {"q": "snow"}, "reclassify": False}).encode()
    return _core.process_suspend(action, str(project), SESSION, "2d", "2026-06-01T00:00:00Z", "deny", "none", b"")


@pytest.mark.parametrize("writer", ["process", "suspend", "decision", "sweep at the deadline", "resume"])
def test_a_whole_data_folder_backed_up_with_hard_links_is_read_and_never_written(backed_up, writer):
    """`cp -al` of the whole data folder: every file has a second name. The calls that only read
    answer (a session's lock file is only locked); every writer refuses before it writes
    anything; after the guide's remedy, every call works again and the backup is as it was."""
    project, backup, token = backed_up
    saved = _files_of(backup)
    assert _core.process_read_chain_head(str(project), SESSION) == "suspended"
    assert _core.process_sweep(str(project), SESSION, "2026-05-31T23:59:59Z") == {"outcome": "not_yet_due"}
    assert _core.process_sweep(str(project), "s-2", "2026-06-01T00:00:00Z") == {
        "outcome": "already_terminal", "existing": "approved"}

    before = _project_files(project)
    path, step, call = _linked_writers(project, token)[writer]
    with pytest.raises(_core.OzraError) as refused:
        call()
    assert refused.value.args == (f"{step}{path}: {path} has 2 hard links, not one",)
    assert _project_files(project) == before

    subprocess.run(["bash", "-euo", "pipefail", "-c", guide_code.shell_block("-links +1")], cwd=project.parent,
                   check=True, capture_output=True)
    assert [p for p in (project / "ozra-local-data").rglob("*") if p.is_file() and p.stat().st_nlink > 1] == []
    assert _project_files(project) == before
    assert process(project, session_id="s-0", fields={"q": "rain"})["status"] == "allowed"
    assert _core.process_sweep(str(project), SESSION, "2026-06-01T00:00:00Z") == {"outcome": "appended",
                                                                                "kind": "expired"}
    assert json.loads(suspend_other(project))["session_id"] == SESSION
    _core.process_append_decision(str(project), SESSION, "approved")
    resume = _linked_writers(project, token)["resume"][2]
    assert json.loads(resume()) == {"decision": "fire", "committed": True}
    assert _files_of(backup) == saved


def _tree(folder):
    return {path.name: path.read_bytes() for path in folder.iterdir()}


@pytest.mark.parametrize("folder", ["chains", "claims"])
def test_a_session_folder_that_is_a_link_is_refused_and_nothing_written_through_it(root, tmp_path, folder):
    elsewhere = tmp_path / "elsewhere"
    link = root / "ozra-local-data" / folder
    if folder == "chains":
        suspend(root)
        link.rename(elsewhere)
        link.symlink_to(elsewhere)
        calls = [lambda: process(root), lambda: suspend(root),
                 lambda: _core.process_append_decision(str(root), SESSION, "approved"),
                 lambda: _core.process_read_chain_head(str(root), SESSION)]
    else:
        elsewhere.mkdir()
        resume = prime_claim(root)[0]
        link.symlink_to(elsewhere)
        calls = [resume]
    before = _tree(elsewhere)
    for call in calls:
        with pytest.raises(_core.OzraError) as refused:
            call()
        assert str(refused.value).endswith(f"{link} is a symbolic link, not a directory")
    assert _tree(elsewhere) == before
    if folder == "claims":
        link.unlink()
        assert json.loads(resume()) == {"decision": "fire", "committed": True}


def _unwritable(path):
    """Makes `path` impossible to open for writing: immutable as root, read-only otherwise."""
    if os.geteuid() != 0:
        path.chmod(0o444)
        return lambda: path.chmod(0o644)
    if shutil.which("chattr") is None:
        pytest.skip("no chattr to make the chain immutable as root")
    made = subprocess.run(["chattr", "+i", str(path)], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"the file system refuses an immutable file: {made.stderr.strip()}")
    return lambda: subprocess.run(["chattr", "-i", str(path)], check=True)


def test_a_chain_that_cannot_be_opened_for_appending_keeps_the_receipt_staged(root):
    assert process(root)["status"] == "allowed"
    chain, cursor = session_file(root, ".jsonl"), session_file(root, ".json")
    before = chain.read_bytes()
    restore = _unwritable(chain)
    try:
        with pytest.raises(_core.OzraError) as failed:
            process(root, fields={"q": "rain"})
        assert str(failed.value).startswith(
            f"pipeline process: session chain bind failed: session cursor I/O failed at {chain}: ")
        # The audit log counts the receipt; the staged cursor holds it, and it verifies.
        audit = (root / "ozra-local-data" / "audit.jsonl").read_bytes().splitlines()
        assert len(audit) == 2
        staged = json.loads(cursor.read_bytes())["pending_push"]
        assert staged["content"]["seq"] == 1 and staged["content"]["action"]["fields"] == {"q": "rain"}
        assert json.loads(audit[1])["action_hash"] == staged["content"]["action_hash"]
        assert _core.verify_action_receipt(json.dumps(staged).encode())["kind"] == "Valid"
        assert chain.read_bytes() == before
        with pytest.raises(_core.OzraError) as refused:
            process(root, fields={"q": "snow"})
        assert refused.value.args == (f"pipeline process: session chain bind failed: an uncommitted pending_push "
                                      f"already exists at {cursor}; recover it first",)
        assert len((root / "ozra-local-data" / "audit.jsonl").read_bytes().splitlines()) == 2
    finally:
        restore()


def test_a_link_at_the_cursors_temporary_name_is_removed_never_followed(root, tmp_path):
    outside = tmp_path / "outside.bin"
    outside.write_bytes(OUTSIDE)
    temp = session_file(root, f".json.tmp.{os.getpid()}")
    temp.parent.mkdir(parents=True)
    temp.symlink_to(outside)
    assert process(root)["status"] == "allowed"
    assert outside.read_bytes() == OUTSIDE
    assert not temp.exists() and not temp.is_symlink()


def test_a_dangling_data_folder_link_is_named(root, tmp_path):
    (root / "key.seed").write_bytes(IDENTITY_SEED)
    data = root / "ozra-local-data"
    for child in data.iterdir():
        child.unlink()
    data.rmdir()
    data.symlink_to(tmp_path / "gone")
    with pytest.raises(_core.OzraError) as refused:
        process(root)
    assert str(refused.value).endswith(f"{data} is a symbolic link whose target is missing, not a directory")
    assert not (tmp_path / "gone").exists()


def test_a_data_folder_link_to_a_directory_is_followed(root, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    (root / "ozra-local-data").rename(elsewhere)
    (root / "ozra-local-data").symlink_to(elsewhere)
    assert process(root)["status"] == "allowed"
    assert len((elsewhere / "audit.jsonl").read_bytes().splitlines()) == 1


def test_load_key_follows_a_link_to_a_regular_file_and_refuses_anything_else(tmp_path):
    key = tmp_path / "real.key"
    key.write_bytes(IDENTITY_SEED)
    link = tmp_path / "link.key"
    link.symlink_to(key)
    assert _core.load_key(str(link)).public_key_b64() == _core.load_key(str(key)).public_key_b64()

    fifo = tmp_path / "fifo.key"
    os.mkfifo(fifo)
    zero = tmp_path / "zero.key"
    zero.symlink_to("/dev/zero")
    for path, kind in [(fifo, "a FIFO"), (zero, "a character device"), (tmp_path, "a directory")]:
        with pytest.raises(_core.OzraError) as refused:
            _core.load_key(str(path))
        assert str(refused.value).endswith(f"{path} is {kind}, not a regular file"), str(refused.value)
