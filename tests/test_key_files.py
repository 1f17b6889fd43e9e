"""Sealed "OSK1" key files read through load_key: every refusal text, the check order, the
memory cap, and containers written by independent code (argon2-cffi and the cryptography
package's AES-GCM)."""
import base64
import os
import struct
import subprocess
import sys
import textwrap

import pytest
from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from ozra import _core

PREFIX = "load_key: operator identity error: "
PASSPHRASE_REQUIRED = ("a passphrase is required for the encrypted identity key but none was provided "
                       "(set OZRA_KEY_PASSPHRASE or pass one explicitly)")
DECRYPTION_FAILED = "keystore: decryption failed: wrong passphrase or corrupted keystore"
KMS = "keystore: kms error: KMS-wrapped seed: supply a KmsProvider via the keystore API"
SEED = bytes(range(100, 132))
SALT = bytes(range(16))
NONCE = bytes(range(50, 62))


def public_key(seed: bytes) -> str:
    raw = Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    return base64.b64encode(raw).decode()


def header(kind=1, m=8, t=1, p=1, salt=SALT, nonce=NONCE) -> bytes:
    return b"OSK1" + bytes([kind]) + struct.pack(">III", m, t, p) + salt + nonce


def container(passphrase="pw", plaintext=SEED, m=8, t=1, p=1, salt=SALT, nonce=NONCE) -> bytes:
    """A sealed container made without any of our code."""
    head = header(1, m, t, p, salt, nonce)
    key = hash_secret_raw(passphrase.encode(), salt, time_cost=t, memory_cost=m, parallelism=p, hash_len=32,
                          type=Type.ID, version=19)
    return head + AESGCM(key).encrypt(nonce, plaintext, head)


def flipped(data: bytes, offset: int) -> bytes:
    return data[:offset] + bytes([data[offset] ^ 0x01]) + data[offset + 1:]


@pytest.fixture
def load(tmp_path, monkeypatch):
    """load_key on the given bytes with OZRA_KEY_PASSPHRASE set as given (None: unset)."""
    def run(data: bytes, passphrase="pw"):
        if passphrase is None:
            monkeypatch.delenv("OZRA_KEY_PASSPHRASE", raising=False)
        else:
            monkeypatch.setenv("OZRA_KEY_PASSPHRASE", passphrase)
        path = tmp_path / "identity.key"
        path.write_bytes(data)
        return _core.load_key(str(path))
    return run


def refusal(load, data: bytes, passphrase="pw") -> str:
    with pytest.raises(_core.OzraError) as info:
        load(data, passphrase)
    message = str(info.value)
    assert message.startswith(PREFIX)
    return message[len(PREFIX):]


def cost_text(text: str) -> str:
    return "keystore: key derivation failed: " + text


def bound_text(text: str) -> str:
    return cost_text(text + " (rejected before key derivation)")


REFUSALS = [
    ("magic only", b"OSK1", "pw", "keystore: keystore container truncated: missing kind byte"),
    ("magic only, no passphrase", b"OSK1", None, "keystore: keystore container truncated: missing kind byte"),
    ("kind 2", header(kind=2) + bytes(48), None, KMS),
    ("kind 2, nothing after it", b"OSK1\x02", "pw", KMS),
    ("kind 0", b"OSK1\x00", "pw", "keystore: unknown keystore kind byte: 0x00"),
    ("kind 3", header(kind=3) + bytes(48), "pw", "keystore: unknown keystore kind byte: 0x03"),
    ("kind 0x7f", b"OSK1\x7f", None, "keystore: unknown keystore kind byte: 0x7f"),
    ("kind 0xff", b"OSK1\xff", "pw", "keystore: unknown keystore kind byte: 0xff"),
    ("kind 1, no passphrase", container(), None, PASSPHRASE_REQUIRED),
    ("kind 1, empty passphrase", container(), "", PASSPHRASE_REQUIRED),
    # The passphrase is resolved before the length is looked at.
    ("kind 1, short, no passphrase", header() + bytes(15), None, PASSPHRASE_REQUIRED),
    ("kind 1, 60 bytes", header() + bytes(15), "pw",
     "keystore: keystore container truncated: encrypted body shorter than header"),
    ("kind 1, header only", header(), "pw",
     "keystore: keystore container truncated: encrypted body shorter than header"),
    # A 32-byte file that begins with the magic is a container, never a seed.
    ("32 bytes, kind 1", b"OSK1\x01" + bytes(27), "pw",
     "keystore: keystore container truncated: encrypted body shorter than header"),
    ("32 bytes, kind 1, no passphrase", b"OSK1\x01" + bytes(27), None, PASSPHRASE_REQUIRED),
    ("32 bytes, kind 2", b"OSK1\x02" + bytes(27), None, KMS),
    ("32 bytes, kind 9", b"OSK1\x09" + bytes(27), None, "keystore: unknown keystore kind byte: 0x09"),
    ("memory one above the cap", header(m=1048577) + bytes(48), "pw",
     "keystore: keystore Argon2 memory cost 1048577 KiB exceeds the maximum 1048576 KiB "
     "(rejected before key derivation)"),
    ("memory far above the cap", header(m=0xFFFFFFFF) + bytes(48), "pw",
     "keystore: keystore Argon2 memory cost 4294967295 KiB exceeds the maximum 1048576 KiB "
     "(rejected before key derivation)"),
    # The cap itself is allowed: the next check is reached without deriving anything.
    ("memory at the cap", header(m=1048576, t=0) + bytes(48), "pw", cost_text("time cost is too small")),
    ("memory below 8", header(m=7) + bytes(48), "pw", cost_text("memory cost is too small")),
    ("memory below 8 per lane", header(m=15, p=2) + bytes(48), "pw", cost_text("memory cost is too small")),
    ("memory checked first", header(m=0, t=0, p=0) + bytes(48), "pw", cost_text("memory cost is too small")),
    ("no pass", header(t=0) + bytes(48), "pw", cost_text("time cost is too small")),
    ("no lane", header(p=0) + bytes(48), "pw", cost_text("not enough threads")),
    ("huge lanes", header(m=1048576, p=0xFFFFFFFF) + bytes(48), "pw", cost_text("memory cost is too small")),
    # The work a container may ask for is bounded before anything is derived; Argon2's own
    # refusals come first.
    ("one pass past the bound", header(t=1025) + bytes(48), "pw",
     bound_text("time cost of 1025 passes exceeds the maximum of 1024 passes")),
    ("passes far past the bound", header(m=1048576, t=0xFFFFFFFF) + bytes(48), "pw",
     bound_text("time cost of 4294967295 passes exceeds the maximum of 1024 passes")),
    ("one lane past the bound", header(m=136, p=17) + bytes(48), "pw",
     bound_text("parallelism of 17 lanes exceeds the maximum of 16 lanes")),
    ("lanes checked after the passes", header(m=1048576, t=1025, p=17) + bytes(48), "pw",
     bound_text("time cost of 1025 passes exceeds the maximum of 1024 passes")),
    ("no pass before the lane bound", header(m=1048576, t=0, p=17) + bytes(48), "pw",
     cost_text("time cost is too small")),
    ("memory one past the work bound", header(m=524289) + bytes(48), "pw",
     bound_text("memory cost times time cost (524289 KiB x 1 passes = 524289 KiB) exceeds the maximum of 524288 KiB")),
    ("work one past the bound", header(m=262145, t=2) + bytes(48), "pw",
     bound_text("memory cost times time cost (262145 KiB x 2 passes = 524290 KiB) exceeds the maximum of 524288 KiB")),
    ("memory cap, one pass", header(m=1048576) + bytes(48), "pw",
     bound_text("memory cost times time cost (1048576 KiB x 1 passes = 1048576 KiB) exceeds the maximum of 524288 KiB")),
    ("most passes, work past the bound", header(m=513, t=1024) + bytes(48), "pw",
     bound_text("memory cost times time cost (513 KiB x 1024 passes = 525312 KiB) exceeds the maximum of 524288 KiB")),
    # At every bound the derivation runs (and the zero tag then fails).
    ("most passes", header(t=1024) + bytes(48), "pw", DECRYPTION_FAILED),
    ("most lanes", header(m=128, p=16) + bytes(48), "pw", DECRYPTION_FAILED),
    ("wrong passphrase", container(), "pW", DECRYPTION_FAILED),
    ("passphrase with a trailing space", container(), "pw ", DECRYPTION_FAILED),
    ("salt flipped", flipped(container(), 17), "pw", DECRYPTION_FAILED),
    ("salt end flipped", flipped(container(), 32), "pw", DECRYPTION_FAILED),
    ("nonce flipped", flipped(container(), 33), "pw", DECRYPTION_FAILED),
    ("nonce end flipped", flipped(container(), 44), "pw", DECRYPTION_FAILED),
    ("ciphertext flipped", flipped(container(), 45), "pw", DECRYPTION_FAILED),
    ("ciphertext end flipped", flipped(container(), 76), "pw", DECRYPTION_FAILED),
    ("tag flipped", flipped(container(), 77), "pw", DECRYPTION_FAILED),
    ("tag end flipped", flipped(container(), 92), "pw", DECRYPTION_FAILED),
    # Every header byte is authenticated: a cost the derivation still accepts changes the key.
    ("passes changed", container()[:9] + struct.pack(">I", 2) + container()[13:], "pw", DECRYPTION_FAILED),
    ("memory changed", container()[:5] + struct.pack(">I", 16) + container()[9:], "pw", DECRYPTION_FAILED),
    ("byte appended", container() + b"\x00", "pw", DECRYPTION_FAILED),
    ("byte removed", container()[:-1], "pw", DECRYPTION_FAILED),
    ("sealed 31 bytes", container(plaintext=SEED[:31]), "pw", DECRYPTION_FAILED),
    ("sealed 33 bytes", container(plaintext=SEED + b"!"), "pw", DECRYPTION_FAILED),
    ("sealed nothing (61 bytes)", container(plaintext=b""), "pw", DECRYPTION_FAILED),
    ("long container", container(plaintext=bytes(100000)), "pw", DECRYPTION_FAILED),
    ("magic changed", b"OSK2" + container()[4:], "pw", "identity key file `{path}` has wrong length: expected 32, got 93"),
]


@pytest.mark.parametrize("data, passphrase, expected", [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS])
def test_refusals(load, tmp_path, data, passphrase, expected):
    assert refusal(load, data, passphrase) == expected.format(path=tmp_path / "identity.key")
    assert (tmp_path / "identity.key").read_bytes() == data  # reading changes nothing


def test_passphrase_not_utf8_is_no_passphrase(load, tmp_path, monkeypatch):
    path = tmp_path / "identity.key"
    path.write_bytes(container())
    monkeypatch.setitem(os.environb, b"OZRA_KEY_PASSPHRASE", b"pw\xff")
    with pytest.raises(_core.OzraError, match="a passphrase is required"):
        _core.load_key(str(path))


def test_environment_is_read_at_every_call(load, tmp_path, monkeypatch):
    assert load(container(), "pw").public_key_b64() == public_key(SEED)
    monkeypatch.setenv("OZRA_KEY_PASSPHRASE", "other")
    with pytest.raises(_core.OzraError) as info:
        _core.load_key(str(tmp_path / "identity.key"))
    assert str(info.value) == PREFIX + DECRYPTION_FAILED


def test_raw_seed_needs_no_passphrase(load):
    assert load(SEED, None).public_key_b64() == public_key(SEED)


@pytest.mark.parametrize("passphrase, m, t, p", [
    ("correct horse battery staple", 19456, 2, 1),  # the costs our writer uses
    ("four lanes", 256, 3, 4),
    ("p\u00e4ss w\u00f6rd \U0001f511", 64, 1, 2),
    (" padded ", 8, 1, 1),
    ("the most passes", 8, 1024, 1),
    ("the most lanes", 128, 2, 16),
])
def test_independently_written_containers_open(load, passphrase, m, t, p):
    seed = os.urandom(32)
    data = container(passphrase, seed, m, t, p, salt=os.urandom(16), nonce=os.urandom(12))
    assert load(data, passphrase).public_key_b64() == public_key(seed)


def test_cost_bounds_are_checked_before_any_memory_is_taken(tmp_path):
    """Under an address-space limit far below what the containers ask for, the containers past
    the memory cap or the work bound are refused with their own texts, while those at the
    work bound run out of memory in the derivation: so the limit bites, the refusals came
    before any allocation, and a container at the bound is accepted."""
    cases = {"over-cap": header(m=1048577), "cap": header(m=1048576), "work-at-bound": header(m=524288),
             "work-at-bound-two-passes": header(m=262144, t=2)}
    for name, data in cases.items():
        (tmp_path / name).write_bytes(data + bytes(48))
    script = textwrap.dedent(f"""
        import resource
        from ozra import _core
        def vm_bytes():
            for line in open("/proc/self/status"):
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
        limit = vm_bytes() + 128 * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        for name in {list(cases)!r}:
            try:
                _core.load_key({str(tmp_path)!r} + "/" + name)
            except _core.OzraError as e:
                print(e)
    """)
    env = dict(os.environ, OZRA_KEY_PASSPHRASE="pw", PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0] == (PREFIX + "keystore: keystore Argon2 memory cost 1048577 KiB exceeds the maximum "
                        "1048576 KiB (rejected before key derivation)")
    assert lines[1] == PREFIX + bound_text("memory cost times time cost (1048576 KiB x 1 passes = 1048576 KiB) "
                                           "exceeds the maximum of 524288 KiB")
    for line in lines[2:]:
        assert line.startswith(PREFIX + "keystore: key derivation failed: ")
        assert line.lower().endswith("memory allocation error")
    assert len(lines) == 4
