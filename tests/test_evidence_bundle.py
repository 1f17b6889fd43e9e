"""evidence_bundle_tar: the receipts, the file table, the archive as three independent
readers see it (Python's tarfile, GNU tar, bsdtar), and every refusal before and after the
scratch folder exists."""

import hashlib
import io
import json
import os
import resource
import signal
import subprocess
import tarfile

import pytest

from evidence_support import PUBLIC_KEY, files, members, signed_receipts
from ozra import _core

RECEIPTS = signed_receipts(3)
JSONL = "".join(r + "\n" for r in RECEIPTS)
AFTER_FIRST = str(len(RECEIPTS[0].encode()) + 2)  # the second character after the receipt


@pytest.fixture
def tmpdir_env(tmp_path, monkeypatch):
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))
    return scratch


@pytest.fixture
def bundle(tmpdir_env):
    """Calls evidence_bundle_tar and checks that no scratch folder outlives the call."""

    def run(receipts=JSONL, key=PUBLIC_KEY, **options):
        try:
            return _core.evidence_bundle_tar(receipts, key, **options)
        finally:
            assert list(tmpdir_env.iterdir()) == []

    return run


def refusal(bundle, exception, **options) -> str:
    receipts = options.pop("receipts", JSONL)
    with pytest.raises(exception) as info:
        bundle(receipts, **options)
    assert type(info.value) is exception
    return str(info.value)


ALL_OPTIONS = dict(
    verifier_bin=b"\x7fELF pretend verifier",
    checkpoints=["log.example/1\n42\nroot\n\n\u2014 sig\n", "log.example/1\n43\nroot2"],
    log_public_key="  bG9n\n",
    witness_keys=["d2l0bmVzcw== ", "\u00a0second"],
    rekor_proof='{"logIndex": 1}',
    ots_proofs=[("dir/sub/a.ots", b"\x00ots\xff")],
    attachments=[("inv.pdf", bytearray(b"%PDF-1.7")), ("x" * 88, [1, 2, 3])],
    affidavit=("Example Org", "2025-01-01T00:00:00Z", "2025-01-31T00:00:00Z"),
    compliance_report='{"score":65}',
)
ALL_NAMES = [
    "AFFIDAVIT.md",
    "README.txt",
    "VERIFY.sh",
    "a.ots",
    "attachments/inv.pdf",
    "attachments/" + "x" * 88,
    "checkpoint.0",
    "checkpoint.1",
    "compliance_report.json",
    "log_public_key",
    "ozra-verify-cli",
    "public_key",
    "receipts.jsonl",
    "rekor_proof.json",
    "witness_keys",
]


def test_receipts_are_rewritten_compact_one_per_line(bundle):
    # Reordered keys, white space inside and around, CRLF, blank lines of Unicode white space.
    first = json.loads(RECEIPTS[0])
    reordered = json.dumps(dict(reversed(list(first.items()))), indent=2).replace("\n", " ")
    text = f"  {reordered}\t\r\n\u00a0\u2028\u3000\x0b\x0c\n{RECEIPTS[1]}\n\n{RECEIPTS[2]}"
    data = files(bundle(text))["receipts.jsonl"]
    assert data.decode() == JSONL


@pytest.mark.parametrize(
    "text, expected",
    [
        (RECEIPTS[0] + "\nnot json\n", "receipts_jsonl line 2: expected ident at line 1 column 2"),
        # Blank lines count; the position is within the line, white space included.
        ("\n \n  {}", "receipts_jsonl line 3: missing field `alg` at line 1 column 4"),
        # U+FEFF and U+200B are not white space.
        (RECEIPTS[0] + "\n\ufeff\n", "receipts_jsonl line 2: expected value at line 1 column 1"),
        ("\u200b", "receipts_jsonl line 1: expected value at line 1 column 1"),
        (RECEIPTS[0] + " x", "receipts_jsonl line 1: trailing characters at line 1 column " + AFTER_FIRST),
        # A lone CR is not a line break.
        (RECEIPTS[0] + "\r" + RECEIPTS[1],
         "receipts_jsonl line 1: trailing characters at line 1 column " + AFTER_FIRST),
    ],
    ids=["not-json", "blank-lines-count", "bom", "zero-width-space", "trailing", "lone-cr"],
)
def test_a_bad_line_is_refused_with_its_number(bundle, text, expected):
    assert refusal(bundle, ValueError, receipts=text) == expected


@pytest.mark.parametrize("text", ["", "\n", " \t\r\n\u00a0\n\u2028\u3000\x0b\x0c", "\r\n\r\n"])
def test_no_receipts_no_bundle(bundle, text):
    assert refusal(bundle, ValueError, receipts=text) == (
        "receipts_jsonl contains no receipts; refusing to build an empty evidence bundle"
    )


def test_baseline_bundle(bundle):
    archive = bundle(key=" \t" + PUBLIC_KEY + "\u3000\n")
    found = members(archive)
    assert list(found) == ["README.txt", "VERIFY.sh", "public_key", "receipts.jsonl"]
    assert {name: m.mode for name, m in found.items()} == {
        "README.txt": 0o644,
        "VERIFY.sh": 0o755,
        "public_key": 0o644,
        "receipts.jsonl": 0o644,
    }
    assert files(archive)["public_key"] == PUBLIC_KEY.encode() + b"\n"
    # Options given empty are the same as not given at all.
    empty = dict(checkpoints=[], witness_keys=(), ots_proofs=[], attachments=[])
    assert bundle(key=PUBLIC_KEY, **empty) == bundle(key=PUBLIC_KEY)
    # The key is written as given, not decoded or checked.
    assert files(bundle(key="not base64!"))["public_key"] == b"not base64!\n"


def test_all_options_as_tarfile_reads_them(bundle):
    archive = bundle(**ALL_OPTIONS)
    found = members(archive)
    assert list(found) == ALL_NAMES
    for name, m in found.items():
        executable = name in ("VERIFY.sh", "ozra-verify-cli")
        assert (m.mode, m.uid, m.gid, m.mtime, m.uname, m.gname, m.type) == (
            0o755 if executable else 0o644, 0, 0, 0, "", "", tarfile.REGTYPE
        ), name
    content = files(archive)
    assert content["ozra-verify-cli"] == ALL_OPTIONS["verifier_bin"]
    assert content["checkpoint.0"] == ALL_OPTIONS["checkpoints"][0].encode()  # already ends with LF
    assert content["checkpoint.1"] == ALL_OPTIONS["checkpoints"][1].encode() + b"\n"
    assert content["log_public_key"] == b"bG9n\n"
    assert content["witness_keys"] == b"d2l0bmVzcw==\nsecond\n"
    assert content["rekor_proof.json"] == b'{"logIndex": 1}'
    assert content["a.ots"] == b"\x00ots\xff"
    assert content["attachments/inv.pdf"] == b"%PDF-1.7"
    assert content["attachments/" + "x" * 88] == b"\x01\x02\x03"
    assert content["compliance_report.json"] == b'{"score":65}'
    assert content["receipts.jsonl"] == JSONL.encode()
    assert len(archive) == sum(512 + (m.size + 511) // 512 * 512 for m in found.values()) + 1024


@pytest.mark.parametrize("tool", [["tar"], ["bsdtar"]], ids=["gnu-tar", "bsdtar"])
def test_all_options_as_other_archivers_read_them(bundle, tmp_path, tool):
    archive = bundle(**ALL_OPTIONS)
    path = tmp_path / "bundle.tar"
    path.write_bytes(archive)
    env = dict(os.environ, TZ="UTC", LC_ALL="C")
    listing = subprocess.run(tool + ["-tvf", str(path)], capture_output=True, text=True, check=True, env=env)
    assert listing.stderr == ""
    rows = [line.split() for line in listing.stdout.splitlines()]
    assert [row[-1] for row in rows] == ALL_NAMES
    for row in rows:
        mode = "-rwxr-xr-x" if row[-1] in ("VERIFY.sh", "ozra-verify-cli") else "-rw-r--r--"
        # Owner 0/0 and time 0 (GNU: "0/0 size 1970-01-01 00:00"; bsdtar: "0 0 0 size Jan 1 1970").
        if tool == ["tar"]:
            assert row[:2] == [mode, "0/0"] and row[3:5] == ["1970-01-01", "00:00"], row
        else:
            assert row[:4] == [mode, "0", "0", "0"] and row[5:8] == ["Jan", "1", "1970"], row
    out = tmp_path / "out"
    out.mkdir()
    extracted = subprocess.run(
        tool + ["-xf", str(path), "-C", str(out)], capture_output=True, text=True, check=True, env=env
    )
    assert extracted.stderr == ""
    expected = files(archive)
    on_disk = {str(p.relative_to(out)): p.read_bytes() for p in out.rglob("*") if p.is_file()}
    assert on_disk == expected
    assert os.stat(out / "VERIFY.sh").st_mode & 0o777 == 0o755


@pytest.mark.parametrize(
    "checkpoints, expected",
    [
        (["one"], {"checkpoint": b"one\n"}),
        (["one\n"], {"checkpoint": b"one\n"}),
        ([""], {"checkpoint": b"\n"}),
        (["a", "b\n\n"], {"checkpoint.0": b"a\n", "checkpoint.1": b"b\n\n"}),
    ],
)
def test_checkpoint_files(bundle, checkpoints, expected):
    content = files(bundle(checkpoints=checkpoints))
    assert {k: v for k, v in content.items() if k.startswith("checkpoint")} == expected


def test_an_empty_log_key_is_still_written(bundle):
    content = files(bundle(log_public_key=""))
    assert content["log_public_key"] == b"\n"
    assert b'--log-key "$DIR/log_public_key"' in content["VERIFY.sh"]


@pytest.mark.parametrize(
    "given, stored",
    [
        ("../../etc/passwd", "passwd"),
        ("", "attachment"),
        ("..", "attachment"),
        (".", "attachment"),
        ("/", "attachment"),
        ("dir/sub/", "attachment"),
        ("a//b", "b"),
        ("C:\\x\\y.pdf", "C:\\x\\y.pdf"),
        ("\u00e9t\u00e9.pdf", "\u00e9t\u00e9.pdf"),
    ],
)
def test_caller_file_names(bundle, given, stored):
    content = files(bundle(ots_proofs=[(given, b"p")], attachments=[(given, b"a")]))
    assert content[stored] == b"p"
    assert content["attachments/" + stored] == b"a"


def test_same_inputs_same_bytes_anywhere(tmp_path, monkeypatch):
    outputs = []
    for n, mask in enumerate([0o022, 0o077, 0o002]):
        scratch = tmp_path / f"tmp {n}"
        scratch.mkdir()
        monkeypatch.setenv("TMPDIR", str(scratch))
        old = os.umask(mask)
        try:
            outputs.append(_core.evidence_bundle_tar(JSONL, PUBLIC_KEY, **ALL_OPTIONS))
        finally:
            os.umask(old)
    assert outputs[0] == outputs[1] == outputs[2]


def test_relative_and_unset_tmpdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "rel").mkdir()
    monkeypatch.setenv("TMPDIR", "rel")
    relative = _core.evidence_bundle_tar(JSONL, PUBLIC_KEY)
    assert list((tmp_path / "rel").iterdir()) == []
    monkeypatch.delenv("TMPDIR")
    assert _core.evidence_bundle_tar(JSONL, PUBLIC_KEY) == relative


def test_affidavit_is_bound_to_the_receipts_file(bundle):
    content = files(bundle(affidavit=("  Example Org  ", "\u3000", "")))
    text = content["AFFIDAVIT.md"].decode()
    digest = hashlib.sha256(content["receipts.jsonl"]).hexdigest()
    assert f"- SHA-256 of `receipts.jsonl`: {digest}\n" in text
    assert "- Producing organization (opaque identifier): Example Org\n" in text
    assert "- Number of receipts: 3\n" in text
    assert "- Earliest record (captured_at): (not provided)\n" in text
    assert "- Latest record (captured_at): (not provided)\n" in text


RESERVED = [
    "receipts.jsonl", "public_key", "ozra-verify-cli", "checkpoint", "checkpoint.0", "checkpoint.3",
    "checkpoint.123", "log_public_key", "witness_keys", "rekor_proof.json", "attachments", "signature",
    "AFFIDAVIT.md", "compliance_report.json", "VERIFY.sh", "README.txt",
    "Public_Key", "verify.sh", "CHECKPOINT.3", "affidavit.MD", "dir/README.TXT",
]  # fmt: skip


@pytest.mark.parametrize("name", RESERVED)
def test_proofs_may_not_take_a_bundle_name(bundle, name):
    stored = name.rsplit("/", 1)[-1]
    assert refusal(bundle, ValueError, ots_proofs=[("ok.ots", b""), (name, b"evil")]) == (
        f"ots_proofs[1]: file name `{stored}` is reserved for a bundle file"
    )


@pytest.mark.parametrize("name", ["checkpoint.", "checkpoint.x", "checkpoint.1a", "checkpoints", "public_key.ots"])
def test_names_near_the_reserved_ones_pass(bundle, name):
    assert files(bundle(ots_proofs=[(name, b"p")]))[name] == b"p"


@pytest.mark.parametrize(
    "options, expected",
    [
        (dict(ots_proofs=[("..", b""), ("a", b""), ("..", b"")]),
         "ots_proofs[2]: file name `attachment` is already used by ots_proofs[0]"),
        (dict(attachments=[("x/A.pdf", b""), ("y/a.pdf", b"")]),
         "attachments[1]: file name `a.pdf` is already used by attachments[0]"),
        (dict(ots_proofs=[("a\x00b", b"")]), "ots_proofs[0]: file name contains a NUL character"),
        (dict(attachments=[("ok", b""), ("x\x00/y\x00", b"")]), "attachments[1]: file name contains a NUL character"),
        (dict(attachments=[("y" * 89, b"")]),
         "attachments[0]: entry name `attachments/" + "y" * 89 + "` is longer than 100 bytes"),
        (dict(ots_proofs=[("p" * 101, b"")]), "ots_proofs[0]: entry name `" + "p" * 101 + "` is longer than 100 bytes"),
        # Bytes, not characters: 50 two-byte characters and one more byte.
        (dict(ots_proofs=[("\u00e9" * 50 + "z", b"")]),
         "ots_proofs[0]: entry name `" + "\u00e9" * 50 + "z` is longer than 100 bytes"),
    ],
    ids=["two-dotdot", "case-clash", "nul", "nul-dropped-part", "attachment-89", "proof-101", "multibyte"],
)  # fmt: skip
def test_name_refusals(bundle, options, expected):
    assert refusal(bundle, ValueError, **options) == expected


def test_names_at_the_limit_and_across_lists_pass(bundle):
    content = files(bundle(ots_proofs=[("p" * 100, b"1"), ("inv.pdf", b"2")], attachments=[("inv.pdf", b"3")]))
    assert content["p" * 100] == b"1"
    assert content["inv.pdf"] == b"2"
    assert content["attachments/inv.pdf"] == b"3"


class Strange:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "options, expected",
    [
        (dict(ots_proofs="a.ots"), "argument 'ots_proofs': 'str' object cannot be converted to 'Sequence'"),
        (dict(ots_proofs=b"a"), "argument 'ots_proofs': 'bytes' object cannot be converted to 'Sequence'"),
        (dict(ots_proofs=[["a", b""]]), "argument 'ots_proofs': 'list' object cannot be converted to 'PyTuple'"),
        (dict(attachments=[("a",)]), "argument 'attachments': expected tuple of length 2, but got tuple of length 1"),
        (dict(attachments=[("a", b"", b"")]),
         "argument 'attachments': expected tuple of length 2, but got tuple of length 3"),
        (dict(attachments=[(b"a", b"")]), "argument 'attachments': 'bytes' object cannot be converted to 'PyString'"),
        (dict(attachments=[("a", "text")]), "argument 'attachments': 'str' object cannot be converted to 'Sequence'"),
        (dict(attachments=[("a", 5)]), "argument 'attachments': 'int' object cannot be converted to 'Sequence'"),
        (dict(attachments=[("a", [1, "2"])]),
         "argument 'attachments': 'str' object cannot be interpreted as an integer"),
        (dict(attachments=[("a", [1.0])]),
         "argument 'attachments': 'float' object cannot be interpreted as an integer"),
        (dict(affidavit=["a", "b", "c"]), "argument 'affidavit': 'list' object cannot be converted to 'PyTuple'"),
        (dict(affidavit=("a", "b")), "argument 'affidavit': expected tuple of length 3, but got tuple of length 2"),
        (dict(affidavit=("a", "b", 3)), "argument 'affidavit': 'int' object cannot be converted to 'PyString'"),
        (dict(checkpoints="abc"), "argument 'checkpoints': 'str' object cannot be converted to 'Sequence'"),
        (dict(witness_keys=[b"k"]), "argument 'witness_keys': 'bytes' object cannot be converted to 'PyString'"),
        (dict(verifier_bin=bytearray(b"x")),
         "argument 'verifier_bin': 'bytearray' object cannot be converted to 'PyBytes'"),
        (dict(compliance_report=b"{}"),
         "argument 'compliance_report': 'bytes' object cannot be converted to 'PyString'"),
        # A type error comes before a bad receipt line.
        (dict(receipts="not json", affidavit=("a",)),
         "argument 'affidavit': expected tuple of length 3, but got tuple of length 1"),
    ],
)  # fmt: skip
def test_type_errors(bundle, options, expected):
    assert refusal(bundle, TypeError, **options) == expected


def test_byte_sequences_and_their_range(bundle):
    content = files(bundle(attachments=[("a", (0, 255, Strange())), ("b", memoryview(b"mv")), ("c", [])]))
    found = (content["attachments/a"], content["attachments/b"], content["attachments/c"])
    assert found == (b"\x00\xff\x07", b"mv", b"")
    with pytest.raises(OverflowError):
        bundle(attachments=[("a", [256])])
    with pytest.raises(OverflowError):
        bundle(attachments=[("a", [-1])])


def test_text_that_is_not_utf8_raises_unchanged(bundle):
    with pytest.raises(UnicodeEncodeError):
        bundle(ots_proofs=[("\ud800", b"")])
    with pytest.raises(UnicodeEncodeError):
        bundle(affidavit=("a", "\udfff", "c"))


def test_order_of_input_refusals(bundle):
    # A bad line beats the empty set and a name refusal; the empty set beats a name refusal.
    assert refusal(bundle, ValueError, receipts="\n{", ots_proofs=[("VERIFY.sh", b"")]).startswith(
        "receipts_jsonl line 2: "
    )
    assert refusal(bundle, ValueError, receipts="\n", ots_proofs=[("VERIFY.sh", b"")]).startswith(
        "receipts_jsonl contains no receipts"
    )


@pytest.mark.parametrize(
    "options",
    [dict(receipts="\nnot json"), dict(receipts=" \n"), dict(ots_proofs=[("README.txt", b"")]),
     dict(attachments=[("z" * 89, b"")])],
    ids=["bad-line", "no-receipts", "reserved", "too-long"],
)  # fmt: skip
def test_input_refusals_come_before_the_scratch_folder(tmp_path, monkeypatch, options):
    # With TMPDIR unusable, any attempt to make the scratch folder would raise OzraError.
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    with pytest.raises(ValueError):
        _core.evidence_bundle_tar(options.pop("receipts", JSONL), PUBLIC_KEY, **options)


def test_an_unusable_tmpdir(tmp_path, monkeypatch):
    not_a_folder = tmp_path / "file"
    not_a_folder.write_bytes(b"")
    monkeypatch.setenv("TMPDIR", str(not_a_folder))
    with pytest.raises(_core.OzraError) as info:
        _core.evidence_bundle_tar(JSONL, PUBLIC_KEY)
    assert str(info.value) == "evidence bundle scratch dir: Not a directory (os error 20)"
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    with pytest.raises(_core.OzraError) as info:
        _core.evidence_bundle_tar(JSONL, PUBLIC_KEY)
    assert str(info.value) == "evidence bundle scratch dir: No such file or directory (os error 2)"


@pytest.fixture
def file_size_limit():
    """Writes beyond 64 KiB fail with EFBIG (SIGXFSZ ignored) while the fixture is active."""
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    previous = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, hard))
    yield
    resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    signal.signal(signal.SIGXFSZ, previous)


@pytest.mark.parametrize(
    "options, prefix, path",
    [
        (dict(verifier_bin=b"v" * 70000), "stage vendored verifier: File too large (os error 27)", None),
        (dict(attachments=[("big.bin", b"b" * 70000)]), "assemble evidence bundle: bundle I/O at ",
         "/bundle/attachments/big.bin: File too large (os error 27)"),
        (dict(attachments=[(f"part{n}", b"b" * 40000) for n in range(2)]), "tar evidence bundle: bundle I/O at ",
         "/bundle.tar: File too large (os error 27)"),
    ],
    ids=["stage", "assemble", "tar"],
)  # fmt: skip
def test_failures_after_the_scratch_folder_remove_it(bundle, tmpdir_env, file_size_limit, options, prefix, path):
    message = refusal(bundle, _core.OzraError, **options)
    assert message.startswith(prefix)
    if path is not None:
        scratch = message[len(prefix) : message.index(path)]
        assert scratch.startswith(str(tmpdir_env) + "/")
        assert message.endswith(path)


def test_big_receipt_sets_round_trip(bundle):
    many = signed_receipts(1) * 2000
    data = files(bundle("\n".join(many)))["receipts.jsonl"]
    assert data == ("\n".join(many) + "\n").encode()
    assert len(io.BytesIO(data).read()) > 512 * 100
