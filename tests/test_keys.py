"""KeyHandle and the functions that make handles: from a seed, from OS randomness, from a key file."""
import base64
import os
import pathlib
import sys
import weakref

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from ozra import _core

ZERO_SEED_PUBLIC_KEY = "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik="

# RFC 8032 section 7.1: secret keys (seeds) and their public keys.
RFC8032 = [
    ("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
    ("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"),
    ("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"),
    ("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf"),
]

OPERATOR_PREFIX = "load_key: operator identity error: "


def reference_public_key(seed: bytes) -> str:
    raw = Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    return base64.b64encode(raw).decode()


@pytest.fixture(autouse=True)
def no_passphrase(monkeypatch):
    monkeypatch.delenv("OZRA_KEY_PASSPHRASE", raising=False)


# --- the class ---------------------------------------------------------------------------

def test_class_cannot_be_called_subclassed_or_extended():
    with pytest.raises(TypeError, match="^No constructor defined for KeyHandle$"):
        _core.KeyHandle()
    with pytest.raises(TypeError, match="^No constructor defined for KeyHandle$"):
        _core.KeyHandle(bytes(32))
    with pytest.raises(TypeError):
        type("Sub", (_core.KeyHandle,), {})
    handle = _core.key_from_seed(bytes(32))
    assert not hasattr(handle, "__dict__")
    with pytest.raises(AttributeError):
        handle.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(handle)


def test_class_identity_and_docs():
    cls = _core.KeyHandle
    assert (cls.__name__, cls.__qualname__, cls.__module__) == ("KeyHandle", "KeyHandle", "builtins")
    assert cls.__doc__ == (
        "An opaque handle to an Ed25519 signing key.\n"
        "\n"
        "Obtain one via `key_from_seed`, `generate_key`, or `load_key`.\n"
        "Use `public_key_b64()` to read the base64 public key.\n"
        "Pass to `sign_action_content` / `cosign_approval`.")
    assert cls.public_key_b64.__doc__ == "Return the base64-encoded Ed25519 public key."
    assert cls.public_key_b64.__text_signature__ == "($self)"
    assert type(_core.key_from_seed(bytes(32))) is cls
    with pytest.raises(TypeError):
        _core.key_from_seed(bytes(32)).public_key_b64(1)


# --- key_from_seed and generate_key ------------------------------------------------------

def test_zero_seed_golden_vector():
    assert _core.key_from_seed(bytes(32)).public_key_b64() == ZERO_SEED_PUBLIC_KEY
    assert _core.key_from_seed(seed32=bytes(32)).public_key_b64() == ZERO_SEED_PUBLIC_KEY


@pytest.mark.parametrize("seed_hex, public_hex", RFC8032)
def test_rfc8032_public_keys(seed_hex, public_hex):
    text = _core.key_from_seed(bytes.fromhex(seed_hex)).public_key_b64()
    assert base64.b64decode(text) == bytes.fromhex(public_hex)


@pytest.mark.parametrize("seed", [bytes(32), b"\xff" * 32, bytes(range(32)), os.urandom(32)])
def test_public_key_matches_an_independent_implementation(seed):
    a = _core.key_from_seed(seed).public_key_b64()
    assert a == _core.key_from_seed(seed).public_key_b64() == reference_public_key(seed)
    assert len(a) == 44 and a.endswith("=") and not a.endswith("==")


class Seed(bytes):
    pass


def test_bytes_subclass_is_accepted():
    assert _core.key_from_seed(Seed(bytes(32))).public_key_b64() == ZERO_SEED_PUBLIC_KEY


@pytest.mark.parametrize("length", [0, 1, 31, 33, 64])
def test_seed_of_wrong_length(length):
    with pytest.raises(ValueError) as info:
        _core.key_from_seed(bytes(length))
    assert str(info.value) == f"seed must be exactly 32 bytes, got {length}"
    assert type(info.value) is ValueError


@pytest.mark.parametrize("call, message", [
    (lambda: _core.key_from_seed(seed=bytes(32)), "key_from_seed() got an unexpected keyword argument 'seed'"),
    (lambda: _core.key_from_seed(memoryview(bytes(32))),
     "argument 'seed32': 'memoryview' object cannot be converted to 'PyBytes'"),
    (lambda: _core.load_key(path="/nonexistent", mode="r"), "load_key() got an unexpected keyword argument 'mode'"),
])
def test_argument_refusals(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_handle_is_released_after_every_call_even_a_failed_one():
    """Each use takes a shared borrow and a reference for the call only: after failed calls
    the handle still works and no reference to it is left behind."""
    handle = _core.key_from_seed(bytes(32))
    held = sys.getrefcount(handle)
    for _ in range(3):
        with pytest.raises(_core.OzraCanonicalizeError):
            _core.sign_action_content(handle, b"{}")
        with pytest.raises(TypeError):
            _core.sign_action_content(handle, "not bytes")
        assert handle.public_key_b64() == ZERO_SEED_PUBLIC_KEY
    assert sys.getrefcount(handle) == held


def test_generated_keys_are_fresh():
    keys = {_core.generate_key().public_key_b64() for _ in range(8)}
    assert len(keys) == 8
    assert all(len(base64.b64decode(k)) == 32 for k in keys)


# --- load_key ---------------------------------------------------------------------------

def test_raw_seed_file_loads_like_key_from_seed(tmp_path):
    seed = os.urandom(32)
    while seed.startswith(b"OSK1"):
        seed = os.urandom(32)
    path = tmp_path / "key.seed"
    path.write_bytes(seed)
    assert _core.load_key(str(path)).public_key_b64() == reference_public_key(seed)
    assert path.read_bytes() == seed


def test_relative_path_is_taken_from_the_current_directory(tmp_path, monkeypatch):
    (tmp_path / "k").write_bytes(bytes(32))
    monkeypatch.chdir(tmp_path)
    assert _core.load_key("k").public_key_b64() == ZERO_SEED_PUBLIC_KEY


def test_path_object_is_refused():
    with pytest.raises(TypeError, match="^argument 'path': 'PosixPath' object cannot be converted to 'PyString'$"):
        _core.load_key(pathlib.Path("/nonexistent"))


def io_text(path: str, errno_text: str) -> str:
    return f"{OPERATOR_PREFIX}I/O on {path}: {errno_text}"


def test_unreadable_paths(tmp_path):
    missing = str(tmp_path / "missing")
    cases = [
        (missing, io_text(missing, "No such file or directory (os error 2)")),
        (str(tmp_path), io_text(str(tmp_path), f"{tmp_path} is a directory, not a regular file")),
        (missing + "/below", io_text(missing + "/below", "No such file or directory (os error 2)")),
        ("/dev/zero", io_text("/dev/zero", "/dev/zero is a character device, not a regular file")),
    ]
    (tmp_path / "file").write_bytes(bytes(32))
    below_file = str(tmp_path / "file" / "x")
    cases.append((below_file, io_text(below_file, "Not a directory (os error 20)")))
    for path, message in cases:
        with pytest.raises(_core.OzraError) as info:
            _core.load_key(path)
        assert info.value.args == (message,)


def test_path_with_nul_is_refused_not_truncated(tmp_path):
    (tmp_path / "k").write_bytes(bytes(32))
    path = str(tmp_path / "k") + "\0ignored"
    with pytest.raises(_core.OzraError) as info:
        _core.load_key(path)
    assert str(info.value) == f"{OPERATOR_PREFIX}I/O on {path}: path contains a NUL byte"


@pytest.mark.parametrize("content", [b"", b"\x00" * 10, b"OSK", b"\x01" * 31, b"\x01" * 33, b"x" * 93,
                                     b"\x02" * (1 << 20)])
def test_wrong_length_files(tmp_path, content):
    path = tmp_path / "k"
    path.write_bytes(content)
    with pytest.raises(_core.OzraError) as info:
        _core.load_key(str(path))
    assert str(info.value) == (
        f"{OPERATOR_PREFIX}identity key file `{path}` has wrong length: expected 32, got {len(content)}")
