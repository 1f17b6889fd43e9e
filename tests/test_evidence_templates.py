"""The generated texts of an evidence bundle: VERIFY.sh (checked by shellcheck and run under
dash and bash against a stub verifier), README.txt and AFFIDAVIT.md, each compared with a
golden written out from the file descriptions rather than from the module's code."""

import hashlib
import itertools
import os
import shutil
import subprocess

import pytest

from evidence_support import PUBLIC_KEY, files, signed_receipts
from ozra import _core

JSONL = "".join(r + "\n" for r in signed_receipts(2))
NOT_FOUND = "ozra-verify-cli not found: install the released verifier or place it next to this script\n"


@pytest.fixture(autouse=True)
def private_tmpdir(tmp_path, monkeypatch):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setenv("TMPDIR", str(scratch))


def bundle_files(receipts=JSONL, **options) -> dict[str, bytes]:
    return files(_core.evidence_bundle_tar(receipts, PUBLIC_KEY, **options))


def options_for(verifier, checkpoints, log_key, witness_keys, verifier_bytes=b"#!/bin/sh\nexit 0\n"):
    options = {"checkpoints": [f"note {k}" for k in range(checkpoints)]}
    if verifier:
        options["verifier_bin"] = verifier_bytes
    if log_key:
        options["log_public_key"] = "bG9n"
    if witness_keys:
        options["witness_keys"] = ["d2l0"]
    return options


# ---- VERIFY.sh ---------------------------------------------------------------------------


def golden_script(verifier, checkpoints, log_key, witness_keys) -> str:
    lines = [
        "#!/bin/sh",
        "# Offline ActionReceipt bundle verifier \u2014 runs the standalone verifier",
        "# binary against the bundled receipts and pinned public key. ZERO ozra",
        "# install required. Exit code: 0 valid / 1 invalid / 2 wrong-alg-or-hash",
        "# / 64 usage.",
        "set -eu",
        "DIR=$(CDPATH='' cd -- \"$(dirname -- \"$0\")\" && pwd)",
    ]
    if verifier:
        lines.append('VERIFIER="$DIR/ozra-verify-cli"')
    else:
        lines += [
            'if [ -x "$DIR/ozra-verify-cli" ]; then',
            '  VERIFIER="$DIR/ozra-verify-cli"',
            "elif command -v ozra-verify-cli >/dev/null 2>&1; then",
            "  VERIFIER=ozra-verify-cli",
            "else",
            '  echo "' + NOT_FOUND.rstrip("\n") + '" >&2',
            "  exit 64",
            "fi",
        ]
    continued = ['exec "$VERIFIER"']
    if checkpoints == 1:
        continued.append('  --checkpoint "$DIR/checkpoint"')
    continued += [f'  --checkpoint "$DIR/checkpoint.{k}"' for k in range(checkpoints if checkpoints > 1 else 0)]
    if log_key:
        continued.append('  --log-key "$DIR/log_public_key"')
    if witness_keys:
        continued.append('  --witness-keys "$DIR/witness_keys"')
    continued.append('"$DIR/receipts.jsonl"')
    lines += [line + " \\" for line in continued]
    lines.append('"$DIR/public_key"')
    return "\n".join(lines) + "\n"


COMBINATIONS = list(itertools.product([True, False], [0, 1, 2, 11], [False, True], [False, True]))


def test_eleven_line_script():
    script = bundle_files(verifier_bin=b"v")["VERIFY.sh"].decode()
    assert script.count("\n") == 11
    assert script == golden_script(True, 0, False, False)
    assert "-x" not in script


def test_scripts_match_their_goldens_and_pass_shellcheck(tmp_path):
    paths = []
    for n, combination in enumerate(COMBINATIONS):
        script = bundle_files(**options_for(*combination))["VERIFY.sh"]
        assert script.decode() == golden_script(*combination), combination
        assert b"\r" not in script
        path = tmp_path / f"VERIFY-{n}.sh"
        path.write_bytes(script)
        paths.append(str(path))
    checked = subprocess.run(["shellcheck", "-s", "sh", *paths], capture_output=True, text=True)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, "", "")


def stub(marker: str) -> bytes:
    """A verifier that prints a marker and its arguments, one per line, and exits with $STUB_EXIT."""
    return (
        "#!/bin/sh\n"
        f"echo '{marker}'\n"
        'for a in "$@"; do printf \'%s\\n\' "$a"; done\n'
        'exit "${STUB_EXIT:-0}"\n'
    ).encode()


def unpack(parent, archive_files: dict[str, bytes]):
    """Writes the bundle into `parent`/bundle with the archive's modes."""
    folder = parent / "bundle"
    for name, data in archive_files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        path.chmod(0o755 if name in ("VERIFY.sh", "ozra-verify-cli") else 0o644)
    return folder


def run(shell, script, env=None, cwd=None):
    environment = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
    environment.update(env or {})
    command = [shell, str(script)] if shell else [str(script)]
    return subprocess.run(command, capture_output=True, text=True, env=environment, cwd=cwd)


SHELLS = ["dash", "bash", None]  # None: executed directly, through its #! line


@pytest.mark.parametrize("shell", SHELLS, ids=["dash", "bash", "shebang"])
def test_the_script_passes_exact_arguments_from_an_awkward_path(tmp_path, shell):
    parent = tmp_path / "My Bundle [*"
    parent.mkdir()
    options = options_for(True, 11, True, True, verifier_bytes=stub("included"))
    options["ots_proofs"] = [("checkpoint.ots", b"not a checkpoint")]
    folder = unpack(parent, bundle_files(**options))
    result = run(shell, folder / "VERIFY.sh")
    assert (result.returncode, result.stderr) == (0, "")
    where = str(folder)
    expected = ["included"]
    for k in range(11):
        expected += ["--checkpoint", f"{where}/checkpoint.{k}"]
    expected += ["--log-key", f"{where}/log_public_key", "--witness-keys", f"{where}/witness_keys"]
    expected += [f"{where}/receipts.jsonl", f"{where}/public_key"]
    assert result.stdout.splitlines() == expected


@pytest.mark.parametrize("shell", SHELLS, ids=["dash", "bash", "shebang"])
@pytest.mark.parametrize("code", [0, 1, 2, 64])
def test_the_verifier_exit_code_is_the_script_exit_code(tmp_path, shell, code):
    folder = unpack(tmp_path, bundle_files(checkpoints=["one"], verifier_bin=stub("included")))
    result = run(shell, folder / "VERIFY.sh", env={"STUB_EXIT": str(code)})
    assert result.returncode == code
    assert result.stdout.splitlines() == [
        "included", "--checkpoint", f"{folder}/checkpoint", f"{folder}/receipts.jsonl", f"{folder}/public_key"
    ]  # fmt: skip


@pytest.mark.parametrize("shell", ["dash", "bash"])
def test_the_script_resolves_a_verifier_beside_it_then_on_the_path(tmp_path, shell):
    on_path = tmp_path / "bin"
    on_path.mkdir()
    (on_path / "ozra-verify-cli").write_bytes(stub("on path"))
    (on_path / "ozra-verify-cli").chmod(0o755)
    env = {"PATH": f"{on_path}:/usr/bin:/bin"}
    folder = unpack(tmp_path, bundle_files())
    script = folder / "VERIFY.sh"

    missing = run(shell, script)
    assert (missing.returncode, missing.stdout, missing.stderr) == (64, "", NOT_FOUND)

    found = run(shell, script, env=env)
    assert found.returncode == 0
    assert found.stdout.splitlines() == ["on path", f"{folder}/receipts.jsonl", f"{folder}/public_key"]

    beside = folder / "ozra-verify-cli"
    beside.write_bytes(stub("beside"))  # not executable: the one on the path runs
    assert run(shell, script, env=env).stdout.splitlines()[0] == "on path"
    beside.chmod(0o755)
    assert run(shell, script, env=env).stdout.splitlines()[0] == "beside"


@pytest.mark.parametrize("shell", ["dash", "bash"])
def test_cdpath_does_not_move_the_script_to_another_folder(tmp_path, shell):
    work = tmp_path / "work"
    work.mkdir()
    folder = unpack(work, bundle_files(verifier_bin=stub("real")))
    decoy = unpack(tmp_path / "decoy", bundle_files(verifier_bin=stub("decoy")))
    assert decoy.name == folder.name
    result = run(shell, "bundle/VERIFY.sh", env={"CDPATH": str(tmp_path / "decoy")}, cwd=work)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.splitlines() == ["real", f"{folder}/receipts.jsonl", f"{folder}/public_key"]


# ---- README.txt --------------------------------------------------------------------------


def row(name, description):
    return name.ljust(22) + " " + description


def golden_readme(count, verifier, checkpoints) -> str:
    lines = [
        "OZRA Evidence Bundle",
        "=" * 20,
        "",
        f"This directory is a self-contained, offline-verifiable record of {count} agent",
        "action receipt(s). To verify with ZERO ozra install:",
        "",
        "./VERIFY.sh",
        "",
        "or run the standalone verifier directly for machine-readable output:",
        "",
        "./ozra-verify-cli --json receipts.jsonl public_key",
        "",
        "CONTENTS",
        "-" * 8,
        row("receipts.jsonl", "the chained ActionReceipts, one JSON object per line"),
        row("public_key", "the operator's base64 Ed25519 public key (trust anchor)"),
        row("signature", "optional detached signature over receipts.jsonl"),
        row(
            "ozra-verify-cli",
            "the standalone verifier binary (vendored)"
            if verifier
            else "NOT vendored \u2014 VERIFY.sh resolves the released ozra-verify-cli",
        ),
        row("VERIFY.sh", "the entry-point script (runs the verifier)"),
    ]
    if checkpoints:
        lines += [
            "",
            "TRANSPARENCY FILES (optional, additive)",
            "-" * 39,
            row("checkpoint", "signed transparency-log checkpoint note(s) over the log"),
            " " * 25 + "root; `checkpoint.N` when the bundle spans several epochs",
            row("log_public_key", "pinned log public key \u2014 the checkpoint signature trust anchor"),
            row("witness_keys", "pinned witness public keys (one per line) for cosignatures"),
            row("rekor_proof.json", "Rekor inclusion proof (full proof, verifies offline)"),
            row("*.ots", "OpenTimestamps proofs over the checkpoint"),
            "attachments/" + " " * 14 + "counterparty proof attachments (a DISTINCT evidence class)",
            "",
            "When these are present, VERIFY.sh additionally checks each receipt's",
            "RFC-6962 inclusion proof (carried in the receipt's `transparency[]`",
            "field, OUTSIDE signed content) against the signed checkpoint. The",
            "files are pinned in this bundle, not fetched, so the check is offline.",
            "They are strictly additive: a bundle with no transparency files still",
            "verifies on the receipt signatures alone.",
            "",
            "Counterparty attachments under attachments/ are NOT part of the receipt",
            "chain or the transparency log. An attachment binds to a specific",
            "receipt only when the counterparty payload's metadata carries that",
            "receipt's `ozra_action_hash`; otherwise it is org-level context.",
            "Attachments are verbatim counterparty payloads and may contain",
            "personal data (names, emails, billing details); handle this bundle",
            "under the same access controls as the underlying records.",
        ]
    lines += [
        "",
        "EXIT CODES",
        "-" * 10,
        "0   valid                    every receipt verifies; the chain is intact",
        "1   invalid                  tamper / bad signature / broken chain link",
        "2   wrong algorithm or hash  foreign/older alg, unsupported version, hash mismatch",
        "64  usage                    bad arguments or unreadable inputs",
        "",
        "The verifier re-derives each receipt's content hash (BLAKE3 over RFC-8785",
        "canonical bytes), checks the operator Ed25519 signature (verify_strict)",
        "under its domain tag, walks the cross-receipt chain, and fails CLOSED on",
        "any problem \u2014 naming the receipt and field that broke.",
    ]
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("verifier, checkpoints", list(itertools.product([True, False], [0, 1, 3])))
def test_readme_matches_its_golden(verifier, checkpoints):
    readme = bundle_files(**options_for(verifier, checkpoints, False, False))["README.txt"]
    assert readme.decode() == golden_readme(2, verifier, checkpoints > 0)


def test_readme_count_and_a_section_that_depends_on_checkpoints_alone():
    one = signed_receipts(1)[0]
    readme = bundle_files(
        one, log_public_key="k", witness_keys=["w"], ots_proofs=[("a.ots", b"")], attachments=[("x", b"")]
    )["README.txt"].decode()
    assert readme == golden_readme(1, False, False)
    assert "record of 1 agent\naction receipt(s)." in readme


# ---- AFFIDAVIT.md ------------------------------------------------------------------------


def affidavit(org="Org", start="2025-01-01T00:00:00Z", end="2025-01-31T00:00:00Z", receipts=JSONL):
    out = bundle_files(receipts, affidavit=(org, start, end))
    return out["AFFIDAVIT.md"].decode(), hashlib.sha256(out["receipts.jsonl"]).hexdigest()


def test_affidavit_fixed_parts():
    text, digest = affidavit()
    lines = text.split("\n")
    assert text.endswith("\n") and "\r" not in text
    assert lines[0] == "# Certification of Records \u2014 Records of a Regularly Conducted Activity"
    covered = lines.index("## Records covered")
    assert lines[covered + 1 : covered + 8] == [
        "",
        "- Producing organization (opaque identifier): Org",
        "- Records file: `receipts.jsonl` (the chained action receipts in this bundle)",
        "- Number of receipts: 2",
        "- Earliest record (captured_at): 2025-01-01T00:00:00Z",
        "- Latest record (captured_at): 2025-01-31T00:00:00Z",
        f"- SHA-256 of `receipts.jsonl`: {digest}",
    ]
    headings = [line for line in lines if line.startswith("#")]
    assert headings == [
        lines[0],
        "## Records covered",
        "## How the records system works",
        "## How to verify",
        "## Certification",
    ]
    signature_lines = lines[-6:-1]
    assert [line.split(":")[0] for line in signature_lines] == [
        "- Name (printed)", "- Title / role", "- Organization", "- Signature", "- Date"
    ]  # fmt: skip
    for line in signature_lines:
        label, blank = line.split(": ")
        assert len(line) == 62 and set(blank) == {"_"}, line
    assert lines[-1] == ""
    assert "902(13)" in text and "902(14)" in text
    assert "`./VERIFY.sh`" in text and "`README.txt`" in text
    # The relying party is told not to trust what travels inside the bundle alone.
    assert "verifier obtained independently" in text
    assert "operator key obtained out of band" in text


@pytest.mark.parametrize(
    "org, start, end, expected",
    [
        ("  Example Org  ", "\t2025\u3000", "\u00a0", ("Example Org", "2025", "(not provided)")),
        ("   ", "", "\u2028", ("(not provided)",) * 3),
        # Each placeholder is replaced after the previous one, over the whole text so far.
        ("{RANGE_START}", "start", "{ORG_ID}", ("start", "start", "{ORG_ID}")),
        ("{RECEIPT_COUNT}", "{RECEIPT_COUNT}", "{RECEIPTS_SHA256}", ("2", "{RECEIPT_COUNT}", "DIGEST")),
        ("\ufeffX", "a\u200b", "b", ("\ufeffX", "a\u200b", "b")),
    ],
    ids=["trimmed", "blank", "later-fills-earlier", "count-before-range", "not-white-space"],
)
def test_affidavit_values(org, start, end, expected):
    text, digest = affidavit(org, start, end)
    org_text, start_text, end_text = (value.replace("DIGEST", digest) for value in expected)
    assert f"- Producing organization (opaque identifier): {org_text}\n" in text
    assert f"- Earliest record (captured_at): {start_text}\n" in text
    assert f"- Latest record (captured_at): {end_text}\n" in text


def test_affidavit_digest_follows_every_byte_of_the_records():
    one, two = signed_receipts(2)
    first, first_digest = affidavit(receipts=one + "\n" + two)
    second, second_digest = affidavit(receipts=two + "\n" + one)
    assert first_digest != second_digest
    assert first_digest in first and second_digest in second
