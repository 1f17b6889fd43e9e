"""init_identity: minting a project's operator identity once, sealed, race-safe across processes."""
import base64
import os
import re
import stat
import struct
import subprocess
import sys
import textwrap
import time

import blake3
import pytest
from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from ozra import _core

PASSPHRASE = "mint passphrase \u00e9"
PASSPHRASE_REQUIRED = ("a passphrase is required for the encrypted identity key but none was provided "
                       "(set OZRA_KEY_PASSPHRASE or pass one explicitly)")
NOTE = re.compile(r"^ozra: created a new encrypted signing identity at (.+) \(fingerprint (ozra:[0-9a-f]{32})\)$")


def public_key(seed: bytes) -> str:
    raw = Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    return base64.b64encode(raw).decode()


def open_container(data: bytes, passphrase: str) -> bytes:
    """The seed of a sealed container, opened without any of our code."""
    m, t, p = struct.unpack(">III", data[5:17])
    key = hash_secret_raw(passphrase.encode(), data[17:33], time_cost=t, memory_cost=m, parallelism=p,
                          hash_len=32, type=Type.ID, version=19)
    return AESGCM(key).decrypt(data[33:45], data[45:], data[:45])


def identity_path(root) -> str:
    return os.path.join(str(root), "ozra-local-data", "identity.key")


def mint_error(root) -> str:
    with pytest.raises(_core.OzraError) as info:
        _core.init_identity(str(root))
    prefix = f"mint operator identity at {identity_path(root)}: "
    message = str(info.value)
    assert message.startswith(prefix)
    return message[len(prefix):]


@pytest.fixture
def passphrase(monkeypatch):
    monkeypatch.setenv("OZRA_KEY_PASSPHRASE", PASSPHRASE)


@pytest.fixture
def no_passphrase(monkeypatch):
    monkeypatch.delenv("OZRA_KEY_PASSPHRASE", raising=False)


def test_mints_once_sealed_with_one_note(tmp_path, passphrase, capfd):
    root = tmp_path / "project"
    old_umask = os.umask(0o027)
    try:
        first = _core.init_identity(str(root))
    finally:
        os.umask(old_umask)
    note = capfd.readouterr()
    second = _core.init_identity(str(root))
    assert capfd.readouterr().err == ""
    assert second == first

    path = identity_path(root)
    data = open(path, "rb").read()
    assert len(data) == 93
    assert data[:17] == b"OSK1\x01" + bytes.fromhex("00004c00 00000002 00000001")
    assert public_key(open_container(data, PASSPHRASE)) == first
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(root / "ozra-local-data").st_mode) == 0o750
    assert stat.S_IMODE(os.stat(root).st_mode) == 0o750
    assert os.listdir(root / "ozra-local-data") == ["identity.key"]

    lines = note.err.splitlines()
    assert len(lines) == 1 and note.err.endswith("\n") and note.out == ""
    match = NOTE.match(lines[0])
    assert match and match.group(1) == path
    assert match.group(2) == "ozra:" + blake3.blake3(base64.b64decode(first)).hexdigest()[:32]

    # The loaders read what was written: load_key with the same passphrase.
    assert _core.load_key(path).public_key_b64() == first
    assert open(path, "rb").read() == data


def test_existing_raw_identity_is_kept(tmp_path, no_passphrase, capfd):
    path = tmp_path / "ozra-local-data" / "identity.key"
    path.parent.mkdir()
    path.write_bytes(b"\x05" * 32)
    assert _core.init_identity(str(tmp_path)) == public_key(b"\x05" * 32)
    assert path.read_bytes() == b"\x05" * 32
    assert capfd.readouterr().err == ""


def test_key_seed_alone_does_not_count(tmp_path, passphrase):
    (tmp_path / "key.seed").write_bytes(b"\x07" * 32)
    minted = _core.init_identity(str(tmp_path))
    assert minted != public_key(b"\x07" * 32)
    assert os.path.getsize(identity_path(tmp_path)) == 93


def test_without_passphrase_nothing_is_created(tmp_path, monkeypatch, capfd):
    root = tmp_path / "absent"
    for value in (None, ""):
        if value is None:
            monkeypatch.delenv("OZRA_KEY_PASSPHRASE", raising=False)
        else:
            monkeypatch.setenv("OZRA_KEY_PASSPHRASE", value)
        assert mint_error(root) == PASSPHRASE_REQUIRED
        assert not root.exists()
    assert capfd.readouterr().err == ""


def test_existing_identity_that_does_not_load(tmp_path, monkeypatch, passphrase):
    path = tmp_path / "ozra-local-data" / "identity.key"
    _core.init_identity(str(tmp_path))
    sealed = path.read_bytes()

    monkeypatch.setenv("OZRA_KEY_PASSPHRASE", "another passphrase")
    assert mint_error(tmp_path) == "keystore: decryption failed: wrong passphrase or corrupted keystore"
    monkeypatch.delenv("OZRA_KEY_PASSPHRASE")
    assert mint_error(tmp_path) == PASSPHRASE_REQUIRED
    path.write_bytes(bytes(10))
    assert mint_error(tmp_path) == f"identity key file `{path}` has wrong length: expected 32, got 10"
    path.unlink()
    path.mkdir()
    assert mint_error(tmp_path) == f"I/O on {path}: {path} is a directory, not a regular file"


def test_root_that_is_a_file(tmp_path, passphrase):
    root = tmp_path / "file"
    root.write_bytes(b"x")
    path = identity_path(root)
    assert mint_error(root) == f"I/O on {path}: Not a directory (os error 20)"
    assert root.read_bytes() == b"x"


def test_data_folder_that_cannot_be_created(tmp_path, passphrase):
    (tmp_path / "ozra-local-data").symlink_to(tmp_path / "nowhere")
    data = tmp_path / "ozra-local-data"
    assert mint_error(tmp_path) == f"I/O on {data}: {data} is a symbolic link whose target is missing, not a directory"


def test_root_with_nul_is_refused(tmp_path, passphrase):
    root = str(tmp_path) + "\0x"
    assert mint_error(root) == f"I/O on {identity_path(root)}: path contains a NUL byte"


def run_python(script: str, **env) -> subprocess.CompletedProcess:
    full_env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=full_env, capture_output=True,
                          text=True, timeout=120)


@pytest.mark.parametrize("taken, succeeds", [(1, True), (16, False)])
def test_temporary_names_left_by_others_are_skipped_never_removed(tmp_path, taken, succeeds):
    # A temporary name can be taken by a run that died (the same process id after a
    # restart) or by a process in another PID namespace: skip it, never delete it.
    data = tmp_path / "ozra-local-data"
    result = run_python(f"""
        import os
        from ozra import _core
        data = {str(data)!r}
        os.makedirs(data)
        for n in range({taken}):
            with open(os.path.join(data, f".identity.key.tmp.{{os.getpid()}}.{{n}}"), "wb") as f:
                f.write(b"someone else's")
        print(os.getpid())
        try:
            print(_core.init_identity({str(tmp_path)!r}))
        except _core.OzraError as e:
            print(e)
    """, OZRA_KEY_PASSPHRASE="pw")
    assert result.returncode == 0, result.stderr
    pid, outcome = result.stdout.splitlines()
    stale = sorted(name for name in os.listdir(data) if name.startswith(".identity.key.tmp."))
    assert len(stale) == taken
    assert all((data / name).read_bytes() == b"someone else's" for name in stale)
    if succeeds:
        assert public_key(open_container((data / "identity.key").read_bytes(), "pw")) == outcome
    else:
        last = data / f".identity.key.tmp.{pid}.{taken - 1}"
        assert outcome == f"mint operator identity at {data / 'identity.key'}: I/O on {last}: File exists (os error 17)"
        assert not (data / "identity.key").exists()


def test_racing_processes_agree_on_one_identity(tmp_path):
    racers = 8
    go = tmp_path / "go"
    root = tmp_path / "project"
    script = f"""
        import os, sys, time
        from ozra import _core
        open(os.path.join({str(tmp_path)!r}, "ready-" + sys.argv[1]), "w").close()
        while not os.path.exists({str(go)!r}):
            time.sleep(0.001)
        print(_core.init_identity({str(root)!r}))
    """
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), OZRA_KEY_PASSPHRASE="race")
    procs = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), str(i)], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for i in range(racers)]
    try:
        deadline = time.monotonic() + 60
        while len(list(tmp_path.glob("ready-*"))) < racers and time.monotonic() < deadline:
            time.sleep(0.01)
        go.touch()
        results = [p.communicate(timeout=120) for p in procs]
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
    assert all(p.returncode == 0 for p in procs), [err for _, err in results]
    keys = {out.strip() for out, _ in results}
    assert len(keys) == 1
    notes = [line for _, err in results for line in err.splitlines() if line.startswith("ozra: ")]
    assert len(notes) == 1

    path = root / "ozra-local-data" / "identity.key"
    data = path.read_bytes()
    assert len(data) == 93
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert public_key(open_container(data, "race")) == keys.pop()
    assert os.listdir(path.parent) == ["identity.key"]
