"""ozra-verify-cli, the standalone verifier shipped in the package: run as an auditor runs it,
from an unpacked evidence bundle's VERIFY.sh under dash and bash, on receipts that process and
the lifecycle functions recorded. Expected verdicts come from the module's own Python functions
(verify_action_receipt, verify_session_chain); forged signatures are made with PyNaCl."""
import base64
import hashlib
import importlib.resources
import json
import os
import pathlib
import re
import subprocess
import sys

import nacl.signing
import pytest
import rfc8785

import receipt_builder as rb
import test_chain_rotation as rotation_tests
from project_support import DECISION_SEED, IDENTITY_SEED, keyed_project
from ozra import _core

OTHER_SEED = bytes([5]) * 32
ACTION_DOMAIN = b"ozra-action/v1\0"
DECISION_DOMAIN = b"ozra-action-decision/v1\0"
ALLOW = ("[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
GATED = {"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct", "fields": {"cmd": "ls"},
         "reclassify": False}

CLI = importlib.resources.files("ozra") / "ozra-verify-cli"


def public_key(seed: bytes) -> str:
    return base64.b64encode(bytes(nacl.signing.SigningKey(seed).verify_key)).decode()


def resign(line: str, seed: bytes, domain: bytes) -> str:
    """The receipt with its one signature entry replaced by `seed`'s signature over the same content."""
    receipt = json.loads(line)
    content = {k: v for k, v in receipt["content"].items() if k != "action_hash"}
    signature = nacl.signing.SigningKey(seed).sign(domain + rfc8785.dumps(content)).signature
    receipt["signatures"][0].update(public_key=public_key(seed), signature=base64.b64encode(signature).decode())
    return json.dumps(receipt, separators=(",", ":"), ensure_ascii=False)


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    """Receipt lines as a bundle holds them: two sessions interleaved (three allowed actions
    through process; a suspended, approved and completed action through the lifecycle
    functions), then one standalone action."""
    root = keyed_project(tmp_path_factory.mktemp("project"), ALLOW)
    with pytest.MonkeyPatch.context() as env:
        env.delenv("OZRA_KEY_PASSPHRASE", raising=False)
        env.delenv("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", raising=False)

        def process(**changes):
            action = {"verb": "tool_call", "tool_name": "search", "workflow": "wf", "account": "acct",
                      "session_id": "s-1", **changes}
            out = json.loads(_core.process(json.dumps(action).encode(), str(root)))
            assert out["status"] == "allowed"
            return json.dumps(out["receipt"], separators=(",", ":"), ensure_ascii=False)

        actions = [process(fields={"q": q}) for q in "abc"]
        gated = json.dumps(GATED).encode()
        suspended = json.loads(_core.process_suspend(gated, str(root), "lc", "2d", "2026-06-01T00:00:00Z", "deny",
                                                     "none", b"", None))
        _core.process_append_decision(str(root), "lc", "approved")
        _core.process_resume(gated, str(root), "lc", suspended["resume_token"], b"")
        standalone = process(standalone=True, fields={"q": "z"})
    (lifecycle,) = [p for p in (root / "ozra-local-data" / "chains").glob("*.jsonl")
                    if json.loads(p.read_bytes().split(b"\n")[0])["content"]["session_id"] == "lc"]
    links = lifecycle.read_bytes().decode().split("\n")[:-1]
    assert [json.loads(l)["content"]["kind"] for l in links] == ["suspended", "approved", "completed"]
    return [actions[0], links[0], actions[1], links[1], links[2], actions[2], standalone]


@pytest.fixture(scope="module")
def foreign(tmp_path_factory):
    """The first receipt of another chain that also has the session id "s-1", signed by the same key."""
    root = keyed_project(tmp_path_factory.mktemp("other"), ALLOW)
    with pytest.MonkeyPatch.context() as env:
        env.delenv("OZRA_KEY_PASSPHRASE", raising=False)
        action = {"verb": "tool_call", "tool_name": "fetch", "workflow": "wf", "account": "acct", "session_id": "s-1"}
        out = json.loads(_core.process(json.dumps(action).encode(), str(root)))
    assert out["status"] == "allowed" and out["receipt"]["content"]["seq"] == 0
    return json.dumps(out["receipt"], separators=(",", ":"), ensure_ascii=False)


@pytest.fixture(scope="module")
def verifier_bin():
    return CLI.read_bytes()


def bundle(tmp_path, lines, verifier_bin, **options):
    """The bundle unpacked with tar; gives its folder."""
    archive = _core.evidence_bundle_tar("\n".join(lines) + "\n", public_key(IDENTITY_SEED), verifier_bin, **options)
    folder = tmp_path / "bundle"
    folder.mkdir()
    subprocess.run(["tar", "-xf", "-", "-C", str(folder)], input=archive, check=True)
    return folder


def verify_sh(folder, shell):
    return subprocess.run([shell, str(folder / "VERIFY.sh")], capture_output=True, timeout=120)


def run(*args, **kwargs):
    return subprocess.run([str(CLI), *map(str, args)], capture_output=True, timeout=120, **kwargs)


def test_installed_executable_is_fully_static():
    # An auditor's machine may have an older C library than the one it was built with, or
    # none of ours: the program loads nothing and needs no dynamic loader.
    assert os.access(CLI, os.X_OK)
    described = subprocess.run(["file", "-b", str(CLI)], capture_output=True, text=True, check=True).stdout
    assert "statically linked" in described, described
    dynamic = subprocess.run(["readelf", "-d", "-l", str(CLI)], capture_output=True, text=True, check=True).stdout
    assert "NEEDED" not in dynamic and "INTERP" not in dynamic, dynamic
    done = subprocess.run(["env", "-i", "LD_LIBRARY_PATH=", str(CLI), "--help"], capture_output=True, timeout=60)
    assert done.returncode == 0 and b"PUBLIC_KEY" in done.stdout, done


def test_the_machine_openssl_configuration_is_not_read(tmp_path, recorded, verifier_bin):
    # An auditor's configuration may load provider modules (which a statically linked program
    # cannot load) with its diagnostics on, as Debian's own file has them.
    conf = tmp_path / "openssl.cnf"
    conf.write_text("openssl_conf = openssl_init\nconfig_diagnostics = 1\n[openssl_init]\nproviders = providers\n"
                    "[providers]\ndefault = default\nlegacy = legacy\n[default]\nactivate = 1\n"
                    "[legacy]\nactivate = 1\n")
    folder = bundle(tmp_path, recorded, verifier_bin)
    done = subprocess.run(["sh", str(folder / "VERIFY.sh")], capture_output=True, timeout=120,
                          env={"PATH": os.environ["PATH"], "OPENSSL_CONF": str(conf)})
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()


@pytest.mark.parametrize("shell", ["dash", "bash"])
def test_recorded_bundle_verifies(tmp_path, recorded, verifier_bin, shell):
    folder = bundle(tmp_path, recorded, verifier_bin, affidavit=("org", "start", "end"))
    done = verify_sh(folder, shell)
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()
    out = done.stdout.decode().splitlines()
    assert out[:7] == [f"line {n}: Valid L{1 if n == 4 else 0}" +
                       (f', decision signed by "{public_key(DECISION_SEED)}" (the decision key is not pinned)'
                        if n == 4 else "") for n in range(1, 8)]
    # The count and digest are the ones the affidavit states, and hashlib's over the file.
    digest = hashlib.sha256((folder / "receipts.jsonl").read_bytes()).hexdigest()
    affidavit = (folder / "AFFIDAVIT.md").read_text()
    assert "- Number of receipts: 7\n" in affidavit and f"- SHA-256 of `receipts.jsonl`: {digest}\n" in affidavit
    assert out[7:] == ['session "s-1": Valid { length: 3 }', 'session "lc": Valid { length: 3 }',
                       f"receipts file: 7 receipt(s) read, SHA-256 {digest}",
                       f'decision key not pinned: 1 decision link(s) signed by 1 key(s) that no pinned key covers: '
                       f'"{public_key(DECISION_SEED)}"; run again with --decision-key FILE (the decision public key '
                       "in base64, obtained from the operator by another channel) to check who decided",
                       "summary: 7 receipt(s), 7 verified; 2 session chain(s), 2 intact; "
                       "1 receipt(s) without a session; exit 0 (valid)"]


def test_a_bundle_without_decision_links_reports_as_before(tmp_path, recorded, verifier_bin):
    """Text and JSON byte for byte, expected from hashlib and the module's own verdicts."""
    lines = [recorded[0], recorded[2], recorded[5], recorded[6]]
    folder = bundle(tmp_path, lines, verifier_bin)
    done = verify_sh(folder, "sh")
    receipts = (folder / "receipts.jsonl").read_bytes()
    digest = hashlib.sha256(receipts).hexdigest()
    assert (done.returncode, done.stdout.decode()) == (0, "".join(f"line {n}: Valid L0\n" for n in range(1, 5)) + (
        'session "s-1": Valid { length: 3 }\n'
        f"receipts file: 4 receipt(s) read, SHA-256 {digest}\n"
        "summary: 4 receipt(s), 4 verified; 1 session chain(s), 1 intact; 1 receipt(s) without a session; "
        "exit 0 (valid)\n"))
    expected = {
        "receipts": [{"line": n, "session": json.loads(line)["content"].get("session_id"),
                      "seq": json.loads(line)["content"].get("seq"), "verdict": _core.verify_action_receipt(line.encode()),
                      "pinned_key": "pinned", "signer": public_key(IDENTITY_SEED), "passed": True}
                     for n, line in enumerate(lines, 1)],
        "sessions": [{"session": "s-1", "verdict": _core.verify_session_chain(f"[{','.join(lines[:3])}]".encode()),
                      "faults": []}],
        "receipts_read": 4, "receipts_sha256": digest, "exit_code": 0}
    done = run("--json", folder / "receipts.jsonl", folder / "public_key")
    assert done.stdout == (json.dumps(expected, separators=(",", ":"), ensure_ascii=False) + "\n").encode()


def swap(lines, i, j):
    lines = list(lines)
    lines[i], lines[j] = lines[j], lines[i]
    return lines


def replace_once(line, old, new):
    assert line.count(old) >= 1
    return line.replace(old, new, 1)


def change_signature_byte(line):
    receipt = json.loads(line)
    signature = receipt["signatures"][0]["signature"]
    receipt["signatures"][0]["signature"] = signature[:10] + ("B" if signature[10] != "B" else "C") + signature[11:]
    return json.dumps(receipt, separators=(",", ":"), ensure_ascii=False)


# Each fault, applied to the recorded lines, and the exit code it gives.
FAULTS = {
    "signature byte": (lambda ls: [ls[0], ls[1], change_signature_byte(ls[2]), *ls[3:]], 1),
    "content byte": (lambda ls: [ls[0], ls[1], replace_once(ls[2], '"q":"b"', '"q":"B"'), *ls[3:]], 2),
    "line removed": (lambda ls: [ls[0], ls[1], *ls[3:]], 1),
    "lines swapped": (lambda ls: swap(ls, 2, 5), 1),
    "lifecycle lines swapped": (lambda ls: swap(ls, 3, 4), 1),
    "alg": (lambda ls: [replace_once(ls[0], '"alg":"ozra-action/v2+ed25519"', '"alg":"ozra-action/v3+ed25519"'),
                        *ls[1:]], 2),
    "re-signed by another key": (lambda ls: [ls[0], resign(ls[1], OTHER_SEED, b"ozra-action-suspend/v1\0"),
                                             *ls[2:]], 1),
    "standalone re-signed": (lambda ls: [*ls[:6], resign(ls[6], OTHER_SEED, ACTION_DOMAIN)], 1),
    "decision signed by the operator": (lambda ls: [*ls[:3], resign(ls[3], IDENTITY_SEED, DECISION_DOMAIN),
                                                    *ls[4:]], 1),
}


@pytest.mark.parametrize("shell", ["dash", "bash"])
@pytest.mark.parametrize("fault", list(FAULTS))
def test_each_fault_gives_its_exit_code(tmp_path, recorded, verifier_bin, shell, fault):
    change, code = FAULTS[fault]
    done = verify_sh(bundle(tmp_path, change(recorded), verifier_bin), shell)
    assert done.returncode == code, done.stdout.decode() + done.stderr.decode()
    assert done.stdout.decode().endswith(f"exit {code} ({'invalid' if code == 1 else 'wrong algorithm or hash'})\n")


@pytest.mark.parametrize("shell", ["dash", "bash"])
def test_public_key_of_another_key_and_a_checkpoint(tmp_path, recorded, verifier_bin, shell):
    folder = bundle(tmp_path, recorded, verifier_bin, checkpoints=["log\n1\nroot\n"])
    done = verify_sh(folder, shell)
    assert done.returncode == 64
    assert b"does not check transparency-log checkpoints" in done.stderr and done.stdout == b""
    (folder / "public_key").write_text(public_key(OTHER_SEED) + "\n")
    done = run("--json", folder / "receipts.jsonl", folder / "public_key")
    assert done.returncode == 1
    receipts = json.loads(done.stdout)["receipts"]
    assert [r["pinned_key"] for r in receipts] == ["other_key"] * 3 + ["decision_key"] + ["other_key"] * 3


def test_json_report_gives_the_module_verdicts(tmp_path, recorded):
    lines = [recorded[0], "", "not json", replace_once(recorded[1], '"ls"', '"rm"'), *recorded[2:]]
    receipts_file = tmp_path / "receipts.jsonl"
    receipts_file.write_text("\r\n".join(lines))  # CRLF and no final line feed
    key_file = tmp_path / "key"
    key_file.write_text(f"  {public_key(IDENTITY_SEED)}\n\n")
    done = run("--json", receipts_file, key_file)
    report = json.loads(done.stdout)
    assert list(report) == ["receipts", "sessions", "decision_key_not_pinned", "receipts_read", "receipts_sha256",
                            "exit_code"]
    assert report["decision_key_not_pinned"] == {"links": 1, "keys": [public_key(DECISION_SEED)]}
    assert report["exit_code"] == done.returncode == 1
    assert report["receipts_read"] == len(report["receipts"]) == 8
    assert report["receipts_sha256"] == hashlib.sha256(receipts_file.read_bytes()).hexdigest()
    # "not json" fails; the Valid decision link passes, its decision key not being pinned.
    assert [r["passed"] for r in report["receipts"]] == [True, False, False] + [True] * 5
    numbered = [(n, line) for n, line in enumerate(lines, 1) if line]
    assert [r["line"] for r in report["receipts"]] == [n for n, _ in numbered]
    for (_, line), entry in zip(numbered, report["receipts"]):
        assert entry["verdict"] == _core.verify_action_receipt(line.encode())
        content = json.loads(line)["content"] if line != "not json" else {}
        assert (entry["session"], entry["seq"]) == (content.get("session_id"), content.get("seq"))
    assert report["receipts"][1]["pinned_key"] == "not_checked" and "signer" not in report["receipts"][1]
    sessions = {}
    for line in lines:
        if line and line != "not json" and "session_id" in json.loads(line)["content"]:
            sessions.setdefault(json.loads(line)["content"]["session_id"], []).append(line)
    assert [{"session": s["session"], "verdict": s["verdict"]} for s in report["sessions"]] == [
        {"session": s, "verdict": _core.verify_session_chain(("[" + ",".join(ls) + "]").encode())}
        for s, ls in sessions.items()]
    # The tampered suspended link names another action, so the approval at line 6 follows no
    # suspension of its own action: the lifecycle rules take each receipt as written.
    faults = report["sessions"][1]["faults"]
    assert report["sessions"][0]["faults"] == [] and faults[0] == {"line": 4, "verdict": report["sessions"][1]["verdict"]}
    assert (faults[1]["line"], faults[1]["verdict"]["kind"], faults[1]["verdict"]["seq"]) == (6, "IllegalTransition", 1)
    assert len(faults) == 2
    assert report["sessions"][1]["verdict"]["kind"] == "ContentTamper"


@pytest.mark.parametrize("args, code, message", [
    ((), 64, b"missing operand"),
    (("{r}",), 64, b"missing operand"),
    (("{r}", "{k}", "{k}"), 64, b"too many operands"),
    (("--nope", "{r}", "{k}"), 64, b"unknown option --nope"),
    (("--log-key", "x", "{r}", "{k}"), 64, b"does not check transparency-log checkpoints"),
    (("--witness-keys=x", "{r}", "{k}"), 64, b"does not check transparency-log checkpoints"),
    (("--checkpoint",), 64, b"needs a FILE"),
    (("{r}", "{missing}"), 64, b"cannot read public key file"),
    (("{missing}", "{k}"), 64, b"cannot read receipts file"),
    (("{dir}", "{k}"), 64, b"cannot read receipts file"),
    (("{blank}", "{k}"), 64, b"holds no receipt"),
    (("{r}", "{blank}"), 64, b"holds no key"),
    (("{r}", "{r}"), 64, b"not base64"),
    (("{r}", "{short}"), 64, b"not the 32 bytes"),
    (("--json", "{r}", "{k}"), 0, b""),
    (("--", "{r}", "{k}"), 0, b""),
])
def test_command_line(tmp_path, recorded, args, code, message):
    paths = {"r": tmp_path / "r", "k": tmp_path / "k", "missing": tmp_path / "missing", "dir": tmp_path,
             "blank": tmp_path / "blank", "short": tmp_path / "short"}
    paths["r"].write_text("\n".join(recorded))
    paths["k"].write_text(public_key(IDENTITY_SEED))
    paths["blank"].write_text(" \n\t\n\u00a0\n")
    paths["short"].write_text(base64.b64encode(b"x" * 31).decode())
    done = run(*(a.format(**paths) for a in args))
    assert done.returncode == code, done.stderr
    assert message in done.stderr
    if code == 64:
        assert done.stdout == b"" and done.stderr.startswith(b"ozra-verify-cli: ")


def test_help_states_the_decision_key_rule(tmp_path, recorded):
    done = run("--help")
    assert done.returncode == 0
    text = done.stdout.decode()
    assert text.startswith("usage: ozra-verify-cli [--json] [--decision-key FILE] [--checkpoint FILE]... "
                           "[--log-key FILE] [--witness-keys FILE] RECEIPTS PUBLIC_KEY\n")
    assert "a bundle does not pin the decision key" in text and "must not be the operator's key" in text
    assert "  70  incomplete  " in text and "  74  report not written  " in text
    # What a pass does not show, in words an auditor can act on.
    flat = " ".join(text.split())
    for said in ("a whole session, can be removed and the rest still passes",
                 "values obtained from the operator by another channel: AFFIDAVIT.md states them too, but it travels "
                 "unsigned inside the same bundle",
                 "captured_at is the operator's own clock, unless the report gives a trusted time",
                 "(HashMismatch) is a changed content byte, so exit 2 can mean tampering",
                 # What the decision key covers, and what it does not.
                 "every decision link of the lifecycle (approved, denied, expired, escalated, decision key rotations) "
                 "must then be signed by it. It does not cover the approvers of L1 and quorum receipts.",
                 "who approved an L1 or quorum receipt, with or without --decision-key: compare the approver keys the "
                 "report names with the approver roster obtained from the operator by another channel",
                 # No key in both roles, by any key the operator held.
                 "must not be the operator's key: PUBLIC_KEY or any key a producer key rotation of any session of "
                 "RECEIPTS handed it on to from PUBLIC_KEY, in force or retired",
                 "An approver key that is the operator's key (as above, in any session, or on a receipt without one) "
                 "is the operator approving its own action and fails.",
                 "within a session no key may both hold the operator's role (PUBLIC_KEY and every key a producer key "
                 "rotation handed it on to) and sign a decision link, a decision key rotation or an approver entry, in "
                 "whichever order: the session fails at the link that shows both (KeyInBothRoles)",
                 # Across sessions, where the receipt's line comes first, and a rotation the rules refused.
                 "after the sessions the report names each such key once for each role it played in each other "
                 "session, with the line of its first such receipt and the rotation's",
                 "names that rotation's line and why it was refused"):
        assert said in flat
    # The command the help gives makes the decision key file from the project's seed file.
    (command,) = [line.strip() for line in text.splitlines() if "python3 -c" in line]
    root = keyed_project(tmp_path / "project")
    env = {**os.environ, "PATH": f"{pathlib.Path(sys.executable).parent}:{os.environ['PATH']}"}
    subprocess.run(["sh", "-c", command], cwd=root, env=env, check=True, timeout=60)
    assert (root / "decision_key").read_text() == public_key(DECISION_SEED) + "\n"
    receipts, key = write_inputs(tmp_path, recorded)
    done = run("--decision-key", root / "decision_key", receipts, key)
    assert done.returncode == 0 and b"not pinned" not in done.stdout, done.stdout.decode()


CORPUS = pathlib.Path(__file__).parent / "fuzz" / "corpus" / "verify_cli"


def corpus_inputs(tmp_path):
    """Each input of the harness written out as the program's files, in name order: the key
    files up to the first NUL (the public key, then after a 0x01 byte the decision key), the
    receipts after it. Gives the input's path, its bytes and the --decision-key option when
    it has a decision key; the files are tmp_path/"r", "k" and "d"."""
    seed_key = public_key(bytes(range(32)))
    inputs = sorted(CORPUS.iterdir())
    assert inputs
    for path in inputs:
        data = path.read_bytes()
        keys, nul, receipts = data.partition(b"\0")
        if not nul:
            keys, receipts = seed_key.encode(), data
        key, split, decision = keys.partition(b"\x01")
        (tmp_path / "k").write_bytes(key)
        (tmp_path / "d").write_bytes(decision)
        (tmp_path / "r").write_bytes(receipts)
        yield path, data, (("--decision-key", tmp_path / "d") if split else ())


def test_fuzz_corpus_through_the_program(tmp_path):
    """The harness's input form (corpus_inputs); the last byte's top bits read the receipts
    (0x80) or the public key (0x40) from standard input and ask for JSON (0x20)."""
    for path, data, options in corpus_inputs(tmp_path):
        receipts, key = (tmp_path / "r").read_bytes(), (tmp_path / "k").read_bytes()
        split = bool(options)
        last = data[-1] if data else 0
        receipts_arg = "-" if last & 0x80 else tmp_path / "r"
        key_arg = "-" if last & 0x40 else tmp_path / "k"
        stdin = receipts if last & 0x80 else key if last & 0x40 else b""
        codes = {}
        for form in ((), ("--json",)):
            done = run(*form, *options, receipts_arg, key_arg, input=stdin)
            assert done.returncode in (0, 1, 2, 64), (path.name, done.returncode)
            if form:
                assert json.loads(done.stdout)["exit_code"] == done.returncode
            codes[form] = done.returncode
        assert codes[()] == codes[("--json",)]
        if split and codes[()] != 64 and run(tmp_path / "r", tmp_path / "k").returncode != 0:
            assert codes[()] != 0



CORPUS_REPORTS = pathlib.Path(__file__).parent / "verify_cli_corpus_reports.json"
# Either every key and then "(approver keys are not pinned)", or each key with the pinned key
# that covers it (when one covers any).
APPROVER_NOTE = re.compile(r", co-signed by approver key\(s\) (.*? \(approver keys are not pinned\)|"
                           r'("[^"]*" \([^)]*\)(, |$))+)$')


def without_approver_notes(text, document):
    """A text and a JSON report with what they say of approvers taken out."""
    lines = [APPROVER_NOTE.sub("", line) for line in text.split("\n")
             if not line.startswith("approver keys not pinned: ")]
    report = json.loads(document)
    for receipt in report.get("receipts", []):
        receipt.pop("approvers", None)
        receipt.pop("approvers_pinned", None)
    report.pop("approver_keys_not_pinned", None)
    return "\n".join(lines), report


def holds_an_approved_receipt(receipts):
    """Whether a line is an action receipt the module calls Valid at L1: one an approver co-signed."""
    for line in receipts.split(b"\n"):
        try:
            content = json.loads(line)["content"]
        except (ValueError, TypeError, KeyError):
            continue
        verdict = _core.verify_action_receipt(line)
        if verdict.get("trust_level") == "L1" and content.get("kind", "action") == "action":
            return True
    return False


def test_the_corpus_reports_as_before_but_for_the_approvers(tmp_path):
    """verify_cli_corpus_reports.json holds the program's reports of each corpus input (the
    files named as corpus_inputs names them, tmp_path written "{tmp}"), written by the program
    before it named approvers. A file without a receipt an approver co-signed reports byte for
    byte as then; one with such receipts reports as then once its approver notes are taken out."""
    before = json.loads(CORPUS_REPORTS.read_text())
    assert sorted(before) == sorted(p.name for p in CORPUS.iterdir())
    approved = 0
    for path, _, options in corpus_inputs(tmp_path):
        expected = before[path.name]
        text, document = (run(*form, *options, tmp_path / "r", tmp_path / "k") for form in ((), ("--json",)))
        assert text.returncode == document.returncode == expected["exit_code"], path.name
        text, document = (done.stdout.decode().replace(str(tmp_path), "{tmp}") for done in (text, document))
        if not holds_an_approved_receipt((tmp_path / "r").read_bytes()):
            assert (text, document) == (expected["text"], expected["json"]), path.name
            continue
        approved += 1
        assert "approver keys not pinned: " in text and '"approver_keys_not_pinned":' in document
        assert without_approver_notes(text, document) == (expected["text"], json.loads(expected["json"])), path.name
    assert 0 < approved < len(before)


# --- Approvers of L1 and quorum receipts -----------------------------------------------------------

KNOWN_APPROVERS = [nacl.signing.SigningKey(bytes([0x30 + i]) * 32) for i in range(3)]  # a roster the auditor holds
STRANGERS = [nacl.signing.SigningKey.generate() for _ in range(2)]  # keys no one was told of


def b64(raw):
    return base64.b64encode(raw).decode()


def approved_receipt(body, approval):
    """An L1 receipt ("l1", approver) or a quorum receipt ("quorum", threshold, roster, signers)
    the module assembles for the recorded project's operator; the approvers sign with PyNaCl."""
    operator = _core.key_from_seed(IDENTITY_SEED)
    if approval[0] == "l1":
        record = rb.compact(rb.record("finance-lead"))
        signature = b64(approval[1].sign(_core.l1_cosign_payload(body, record)).signature)
        return _core.assemble_l1_from_parts(operator, body, record, rb.pub(approval[1]), signature).decode()
    _, threshold, roster, signers = approval
    roster_json = rb.compact([rb.pub(k) for k in roster])
    parts = []
    for key in signers:
        record = rb.compact(rb.record(key))
        payload = _core.quorum_cosign_payload(body, threshold, roster_json, record)
        parts.append({"record": record.decode(), "approver_pubkey_b64": rb.pub(key),
                      "co_sig_b64": b64(key.sign(payload).signature)})
    return _core.assemble_quorum_from_parts(operator, body, threshold, roster_json, rb.compact(parts)).decode()


K, S = KNOWN_APPROVERS, STRANGERS
# Each case: the L1 and quorum receipts added after the recorded ones, and per receipt the
# approvers it names, in the order of its signature entries.
APPROVALS = {
    "L1 by a known approver": ([("l1", K[0])], [[K[0]]]),
    "L1 by a stranger": ([("l1", S[0])], [[S[0]]]),
    "2-of-3 quorum of known approvers": ([("quorum", 2, K, [K[2], K[0]])], [[K[2], K[0]]]),
    "quorum with a stranger on its roster": ([("quorum", 2, [K[0], S[1], K[1]], [S[1], K[0]])], [[S[1], K[0]]]),
    "L1 and quorum receipts sharing approvers": (
        [("l1", S[0]), ("quorum", 3, K, [K[1], K[0], K[2]]), ("l1", K[0]), ("quorum", 1, [S[0], K[2]], [K[2]])],
        [[S[0]], [K[1], K[0], K[2]], [K[0]], [K[2]]]),
}


@pytest.mark.parametrize("decision", [None, DECISION_SEED], ids=["no decision key", "decision key pinned"])
@pytest.mark.parametrize("case", list(APPROVALS))
def test_l1_and_quorum_receipts_name_their_approvers(tmp_path, recorded, case, decision):
    # The body: the recorded standalone action, suspended at L0 by the recorded operator.
    body = rb.compact(json.loads(recorded[6])["content"])
    approvals, named = APPROVALS[case]
    added = [approved_receipt(body, approval) for approval in approvals]
    named = [[rb.pub(k) for k in keys] for keys in named]
    keys = list(dict.fromkeys(k for approvers in named for k in approvers))
    decision_key = public_key(decision) if decision else None
    for receipt in added:
        assert _core.verify_action_receipt(receipt.encode()) == {"kind": "Valid", "trust_level": "L1",
                                                                  "time_status": "NoTrustedTime"}
    # The approved receipts take no part in the sessions: the recorded lines report as they do alone.
    code, alone = verify_lines(tmp_path, recorded, public_key(IDENTITY_SEED), decision_key, json_form=False)
    code, text = verify_lines(tmp_path, [*recorded, *added], public_key(IDENTITY_SEED), decision_key, json_form=False)
    assert code == 0, text
    alone, out = alone.splitlines(), text.splitlines()
    digest = hashlib.sha256((tmp_path / "receipts.jsonl").read_bytes()).hexdigest()
    total = len(recorded) + len(added)
    quoted = [", ".join(f'"{k}"' for k in approvers) for approvers in named]
    assert out == [
        *alone[:7],
        *(f"line {n}: Valid L1, co-signed by approver key(s) {q} (approver keys are not pinned)"
          for n, q in enumerate(quoted, 8)),
        *alone[7:9],
        f"receipts file: {total} receipt(s) read, SHA-256 {digest}",
        *alone[10:-1],  # the decision links no pinned key covers, as before
        f"approver keys not pinned: {len(added)} L1 or quorum receipt(s) co-signed by {len(keys)} approver key(s) "
        f"that no pinned key covers: {', '.join(f'{chr(34)}{k}{chr(34)}' for k in keys)}; --decision-key does not "
        "cover approvers: compare these keys with the approver roster obtained by another channel to check who "
        "approved",
        f"summary: {total} receipt(s), {total} verified; 2 session chain(s), 2 intact; {1 + len(added)} receipt(s) "
        "without a session; exit 0 (valid)"]
    assert ("not pinned: 1 decision link(s)" in text) == (decision is None)

    code, report = verify_lines(tmp_path, [*recorded, *added], public_key(IDENTITY_SEED), decision_key)
    assert code == report["exit_code"] == 0
    assert list(report) == ["receipts", "sessions", *(["decision_key_not_pinned"] if decision is None else []),
                            "approver_keys_not_pinned", "receipts_read", "receipts_sha256", "exit_code"]
    assert report["approver_keys_not_pinned"] == {"receipts": len(added), "keys": keys}
    assert all("approvers" not in r for r in report["receipts"][:7])
    for n, (receipt, entry, approvers) in enumerate(zip(added, report["receipts"][7:], named), 8):
        assert list(entry) == ["line", "session", "seq", "verdict", "pinned_key", "signer", "approvers", "passed"]
        assert entry == {"line": n, "session": None, "seq": None, "verdict": _core.verify_action_receipt(receipt.encode()),
                         "pinned_key": "pinned", "signer": public_key(IDENTITY_SEED), "approvers": approvers,
                         "passed": True}


def test_only_an_approved_receipt_that_verifies_names_its_approvers(tmp_path, recorded):
    body = rb.compact(json.loads(recorded[6])["content"])
    receipt = approved_receipt(body, ("quorum", 1, KNOWN_APPROVERS, [KNOWN_APPROVERS[1]]))
    tampered = replace_once(receipt, '"reason":"ok"', '"reason":"OK"')
    assert _core.verify_action_receipt(tampered.encode())["kind"] == "HashMismatch"
    code, text = verify_lines(tmp_path, [tampered], public_key(IDENTITY_SEED), json_form=False)
    assert code == 2 and "approver" not in text, text
    code, report = verify_lines(tmp_path, [tampered], public_key(IDENTITY_SEED))
    assert "approver_keys_not_pinned" not in report and "approvers" not in report["receipts"][0]
    # Signed by another operator than the pinned one: it fails, and its approvers are still named.
    code, text = verify_lines(tmp_path, [receipt], public_key(OTHER_SEED), json_form=False)
    assert code == 1
    assert text.startswith(f'line 1: SignedByAnotherKey: Valid L1, but signed by "{public_key(IDENTITY_SEED)}", not '
                           f'the pinned public key, co-signed by approver key(s) "{rb.pub(KNOWN_APPROVERS[1])}" '
                           "(approver keys are not pinned)\n")


# --- Every fault of a session ---------------------------------------------------------------------

def other_action_hash(line):
    receipt = json.loads(line)
    old = receipt["content"]["action_hash"]
    return replace_once(line, old, ("0" if old[0] != "0" else "1") + old[1:])


# Faults of exit class 2, applied to the session's lines: to its genesis, or (for the action
# hash, which later links hold) to its last line.
EXIT_2 = {
    "content byte": (0, lambda line: replace_once(line, '"q":"a"', '"q":"A"'), "HashMismatch"),
    "alg": (0, lambda line: replace_once(line, '"alg":"ozra-action/v2+ed25519"', '"alg":"ozra-action/v3+ed25519"'),
            "WrongAlgorithm"),
    "action_hash of the last receipt": (-1, other_action_hash, "HashMismatch"),
}
# Link faults on the session s-1 (its seq 0, 1, 2), given the foreign receipt of another chain.
LINK_FAULTS = {
    "removed": lambda s, foreign: [s[0], s[2]],
    "duplicated": lambda s, foreign: [s[0], s[1], s[1], s[2]],
    "swapped": lambda s, foreign: [s[0], s[2], s[1]],
    "another chain's receipt inserted": lambda s, foreign: [s[0], s[1], foreign, s[2]],
}


@pytest.mark.parametrize("link_fault", list(LINK_FAULTS))
@pytest.mark.parametrize("exit_2", list(EXIT_2))
def test_an_exit_2_fault_beside_a_link_fault_exits_1_naming_both(tmp_path, recorded, foreign, exit_2, link_fault):
    session = [recorded[0], recorded[2], recorded[5]]
    at, change, name = EXIT_2[exit_2]
    alone = list(session)
    alone[at] = change(alone[at])
    lines = LINK_FAULTS[link_fault](session, foreign)
    lines[at] = change(lines[at])
    (tmp_path / "k").write_text(public_key(IDENTITY_SEED))
    for faulty, code in ((alone, 2), (lines, 1)):
        (tmp_path / "r").write_text("\n".join(faulty) + "\n")
        done = run(tmp_path / "r", tmp_path / "k")
        assert done.returncode == code, done.stdout.decode()
        text = done.stdout.decode()
        assert name in text and ("LinkBroken" in text) == (code == 1), text
        report = json.loads(run("--json", tmp_path / "r", tmp_path / "k").stdout)
        faults = report["sessions"][0]["faults"]
        assert report["exit_code"] == code
        assert report["sessions"][0]["verdict"] == faults[0]["verdict"]
        assert [f["verdict"]["kind"] for f in faults] == ["ContentTamper"] + ["LinkBroken"] * (code == 1)
        assert faults[0]["line"] == (len(faulty) if at == -1 else 1)
    # The link fault alone is found where it lies, with the line of the receipt at fault.
    (tmp_path / "r").write_text("\n".join(LINK_FAULTS[link_fault](session, foreign)) + "\n")
    done = run(tmp_path / "r", tmp_path / "k")
    assert done.returncode == 1
    (line,) = [l for l in done.stdout.decode().splitlines() if l.startswith('session "s-1"')]
    at_line = {"removed": 2, "duplicated": 3, "swapped": 2, "another chain's receipt inserted": 3}[link_fault]
    assert line.startswith('session "s-1": LinkBroken {') and line.endswith(f" at line {at_line}")


def test_a_session_reports_the_first_fault_of_each_kind_with_its_line(tmp_path, recorded):
    # A tampered action at line 1, then the session "lc" with its approved link dropped:
    # the completed link breaks the chain at line 4.
    lines = [replace_once(recorded[0], '"q":"a"', '"q":"A"'), recorded[1], recorded[2], recorded[4], recorded[5]]
    (tmp_path / "r").write_text("\n".join(lines) + "\n")
    (tmp_path / "k").write_text(public_key(IDENTITY_SEED))
    done = run(tmp_path / "r", tmp_path / "k")
    assert done.returncode == 1
    out = done.stdout.decode().splitlines()
    assert out[0] == "line 1: HashMismatch"
    assert out[5] == 'session "s-1": ContentTamper { seq: 0, reason: HashMismatch } at line 1'
    assert out[6].startswith('session "lc": LinkBroken { seq: 2, detail: "seq 2 out of order (expected 1)')
    assert out[6].endswith(" at line 4")


# --- Runs that end without a verdict ----------------------------------------------------------------

def write_inputs(tmp_path, lines):
    (tmp_path / "r").write_text("\n".join(lines) + "\n")
    (tmp_path / "k").write_text(public_key(IDENTITY_SEED) + "\n")
    return tmp_path / "r", tmp_path / "k"


def test_out_of_memory_is_no_verdict(tmp_path, recorded):
    if b"__asan_init" in CLI.read_bytes():
        pytest.skip("a sanitized program reserves more address space than the limit leaves")
    receipts, key = write_inputs(tmp_path, recorded)
    # The program runs under this address-space limit, but a line of 48 MiB does not fit.
    limit = ["prlimit", f"--as={40 << 20}", str(CLI)]
    assert subprocess.run([*limit, str(receipts), str(key)], capture_output=True, timeout=60).returncode == 0
    with receipts.open("a") as f:
        f.write('{"alg":"' + "a" * (48 << 20) + '"}\n')
    for form in ((), ("--json",)):
        done = subprocess.run([*limit, *form, str(receipts), str(key)], capture_output=True, timeout=60)
        assert done.returncode == 70, done.stderr
        assert done.stderr == b"ozra-verify-cli: verification did not complete: internal failure: out of memory\n"


MAX_LINE = 64 << 20  # the longest receipt line the program reads


def test_a_line_longer_than_the_program_reads_is_no_verdict(tmp_path, recorded):
    """A receipt process signed whose line is longer than the program reads is not called
    invalid: the program cannot judge it, nor the chain of the session it belongs to. (process
    chains no such receipt: this one stands alone.)"""
    root = keyed_project(tmp_path / "project", ALLOW)
    with pytest.MonkeyPatch.context() as env:
        env.delenv("OZRA_KEY_PASSPHRASE", raising=False)
        action = {"verb": "tool_call", "tool_name": "upload", "workflow": "wf", "account": "acct",
                  "standalone": True, "fields": {"body": "b" * MAX_LINE}}
        out = json.loads(_core.process(json.dumps(action).encode(), str(root)))
    big = json.dumps(out["receipt"], separators=(",", ":"), ensure_ascii=False)
    assert len(big) > MAX_LINE and _core.verify_action_receipt(big.encode())["kind"] == "Valid"
    receipts, key = write_inputs(tmp_path, [recorded[0], big, recorded[2]])
    for form in ((), ("--json",)):
        done = run(*form, receipts, key)
        assert done.returncode == 70, done.stderr
        assert done.stderr == (f"ozra-verify-cli: verification did not complete: line 2 of receipts file {receipts} "
                               f"is longer than {MAX_LINE} bytes, more than this program reads\n").encode()
        assert b"summary" not in done.stdout and b"receipts_read" not in done.stdout
    # A line of the longest length is read, and judged.
    for length, code in ((MAX_LINE, 1), (MAX_LINE + 1, 70)):
        receipts.write_text(recorded[0] + "\n" + "x" * length + "\n")
        assert run(receipts, key).returncode == code


def test_a_read_error_mid_file_is_no_verdict(tmp_path, recorded):
    """Standard input is a TCP connection that the peer resets after some receipts."""
    import socket
    import time

    _, key = write_inputs(tmp_path, recorded)
    with socket.create_server(("127.0.0.1", 0)) as server:
        reader = socket.create_connection(server.getsockname())
        writer, _ = server.accept()
        with reader, writer:
            program = subprocess.Popen([str(CLI), "-", str(key)], stdin=reader, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            writer.sendall(("\n".join(recorded[:3]) + "\n").encode())
            time.sleep(0.5)
            writer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
            writer.close()
            out, err = program.communicate(timeout=60)
    assert program.returncode == 70, err
    assert err.startswith(b"ozra-verify-cli: verification did not complete: cannot read receipts file "
                          b"(standard input): Connection reset by peer")
    assert b"summary" not in out


@pytest.mark.parametrize("form", [(), ("--json",), ("--help",)])
def test_a_report_that_cannot_be_written_is_no_verdict(tmp_path, recorded, form):
    receipts, key = write_inputs(tmp_path, recorded)
    with open("/dev/full", "wb") as full:
        done = subprocess.run([str(CLI), *form, str(receipts), str(key)], stdout=full, stderr=subprocess.PIPE,
                              timeout=60)
    assert done.returncode == 74
    assert done.stderr == b"ozra-verify-cli: cannot write the report: No space left on device (os error 28); no verdict\n"
    done = subprocess.run(["sh", "-c", '"$@" >&-', "sh", str(CLI), *form, str(receipts), str(key)],
                          capture_output=True, timeout=60)
    assert done.returncode == 74
    assert done.stderr == b"ozra-verify-cli: cannot write the report: standard output is closed; no verdict\n"


def test_a_reader_that_goes_away_is_a_report_not_written(tmp_path, recorded):
    receipts, key = write_inputs(tmp_path, recorded * 3000)
    done = subprocess.run(["bash", "-c", 'set -o pipefail; "$@" | head -c 1 > /dev/null', "bash", str(CLI),
                           str(receipts), str(key)], capture_output=True, timeout=120)
    assert done.returncode == 74
    assert done.stderr == b"ozra-verify-cli: cannot write the report: Broken pipe (os error 32); no verdict\n"


# --- Operands a person names ------------------------------------------------------------------------

def test_operands_follow_links_and_read_pipes(tmp_path, recorded):
    receipts, key = write_inputs(tmp_path, recorded)
    expected = run(receipts, key)
    assert expected.returncode == 0
    (tmp_path / "r-link").symlink_to(receipts)
    (tmp_path / "k-link").symlink_to(key)
    (tmp_path / "k-link-2").symlink_to(tmp_path / "k-link")
    assert run(tmp_path / "r-link", tmp_path / "k-link-2").stdout == expected.stdout
    data = receipts.read_bytes()
    for args in (("-", key), ("/dev/stdin", key)):
        done = run(*args, input=data)
        assert (done.returncode, done.stdout) == (0, expected.stdout), done.stderr
    done = run(receipts, "-", input=key.read_bytes())
    assert (done.returncode, done.stdout) == (0, expected.stdout), done.stderr
    done = subprocess.run(["bash", "-c", '"$0" <(cat "$1") <(cat "$2")', str(CLI), str(receipts), str(key)],
                          capture_output=True, timeout=60)
    assert (done.returncode, done.stdout) == (0, expected.stdout), done.stderr
    # A named FIFO whose writer comes after the reader.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    program = subprocess.Popen([str(CLI), str(fifo), str(key)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    fifo.write_bytes(data)
    out, err = program.communicate(timeout=60)
    assert (program.returncode, out) == (0, expected.stdout), err


@pytest.mark.parametrize("args, stdin, message", [
    (("{dir}", "{k}"), None, b"cannot read receipts file {dir}: {dir} is a directory, not a regular file or a pipe"),
    (("{dirlink}", "{k}"), None, b"{dirlink} is a directory, not a regular file or a pipe"),
    (("/dev/null", "{k}"), None, b"/dev/null is a character device, not a regular file or a pipe"),
    (("{r}", "/dev/zero"), None, b"cannot read public key file /dev/zero: /dev/zero is a character device"),
    (("{dangling}", "{k}"), None, b"cannot read receipts file {dangling}: No such file or directory"),
    (("-", "-"), b"", b"standard input (\"-\") can stand for one file only"),
    (("--decision-key", "-", "-", "{k}"), b"", b"standard input (\"-\") can stand for one file only"),
    (("-", "{k}"), "null", b"cannot read receipts file (standard input): standard input is a character device"),
    (("-", "{k}"), "dir", b"standard input is a directory, not a regular file or a pipe"),
    (("-", "{k}"), b"", b"receipts file (standard input) holds no receipt"),
])
def test_operands_that_are_refused(tmp_path, recorded, args, stdin, message):
    receipts, key = write_inputs(tmp_path, recorded)
    paths = {"r": receipts, "k": key, "dir": tmp_path, "dirlink": tmp_path / "dirlink", "dangling": tmp_path / "gone"}
    (tmp_path / "dirlink").symlink_to(tmp_path)
    (tmp_path / "gone").symlink_to(tmp_path / "nothing")
    args = [a.format(**paths) for a in args]
    message = message.replace(b"{dir}", str(tmp_path).encode()).replace(b"{dirlink}", str(paths["dirlink"]).encode())
    message = message.replace(b"{dangling}", str(paths["dangling"]).encode())
    if stdin in ("null", "dir"):
        fd = os.open("/dev/null" if stdin == "null" else tmp_path, os.O_RDONLY)
        try:
            done = subprocess.run([str(CLI), *args], stdin=fd, capture_output=True, timeout=60)
        finally:
            os.close(fd)
    else:
        done = run(*args, input=stdin)
    assert done.returncode == 64, done.stderr
    assert message in done.stderr and done.stdout == b""


# --- The decision key, key rotations and quorum receipts ------------------------------------------

def keys_files(tmp_path, **keys):
    """Each key written to a file named after it; gives the paths by name."""
    out = {}
    for name, key in keys.items():
        out[name] = tmp_path / f"{name}.pub"
        out[name].write_text((key if isinstance(key, str) else rb.pub(key)) + "\n")
    return out


def verify_lines(tmp_path, receipts, operator, decision=None, json_form=True):
    """The program on receipt dicts (or lines): exit code and report."""
    path = tmp_path / "receipts.jsonl"
    path.write_text("".join((r if isinstance(r, str) else rb.compact(r).decode()) + "\n" for r in receipts))
    keys = keys_files(tmp_path, operator=operator, **({"decision": decision} if decision is not None else {}))
    options = (["--json"] if json_form else []) + (["--decision-key", keys["decision"]] if decision is not None else [])
    done = run(*options, path, keys["operator"])
    assert done.returncode in (0, 1, 2), done.stderr
    return done.returncode, (json.loads(done.stdout) if json_form else done.stdout.decode())


def test_a_forged_decision_is_refused_once_the_decision_key_is_pinned(tmp_path, recorded):
    forged = [*recorded[:3], resign(recorded[3], OTHER_SEED, DECISION_DOMAIN), *recorded[4:]]
    code, text = verify_lines(tmp_path, forged, public_key(IDENTITY_SEED), json_form=False)
    assert code == 0
    assert f'line 4: Valid L1, decision signed by "{public_key(OTHER_SEED)}" (the decision key is not pinned)' in text
    code, text = verify_lines(tmp_path, forged, public_key(IDENTITY_SEED), public_key(DECISION_SEED), json_form=False)
    assert code == 1
    assert (f'line 4: DecisionByAnotherKey: Valid L1, but the decision is signed by "{public_key(OTHER_SEED)}", '
            "not the pinned decision key") in text
    assert 'session "lc": KeyNotValidAtPosition { seq: 1, role: Decision' in text
    # The recorded chain holds with its own decision key pinned, and the note is gone.
    code, text = verify_lines(tmp_path, recorded, public_key(IDENTITY_SEED), public_key(DECISION_SEED),
                              json_form=False)
    assert code == 0 and "line 4: Valid L1\n" in text and "not pinned" not in text
    # The decision key in the "=" form.
    keys = keys_files(tmp_path, operator=public_key(IDENTITY_SEED), decision=public_key(DECISION_SEED))
    (tmp_path / "r").write_text("\n".join(recorded) + "\n")
    assert run(f"--decision-key={keys['decision']}", tmp_path / "r", keys["operator"]).returncode == 0
    # A decision by the operator's own key is refused whether or not the decision key is pinned.
    by_operator = [*recorded[:3], resign(recorded[3], IDENTITY_SEED, DECISION_DOMAIN), *recorded[4:]]
    for decision in (None, public_key(DECISION_SEED), public_key(IDENTITY_SEED)):
        code, text = verify_lines(tmp_path, by_operator, public_key(IDENTITY_SEED), decision, json_form=False)
        assert code == 1
        assert "line 4: DecisionByOperator: Valid L1, but the decision is signed by the pinned operator key\n" in text


def test_a_rotated_operator_key_is_followed_from_the_pinned_key(tmp_path):
    receipts = rotation_tests.producer_rotation_chain()
    code, text = verify_lines(tmp_path, receipts, rb.OPERATOR, json_form=False)
    assert code == 0, text
    assert text.splitlines()[3] == (f'line 4: Valid L0, signed by "{rb.pub(rotation_tests.NEW_PRODUCER)}", '
                                    "the key the pinned public key was rotated to")
    code, text = verify_lines(tmp_path, receipts, rotation_tests.NEW_PRODUCER, json_form=False)
    assert code == 1
    assert text.startswith(f'line 1: SignedByAnotherKey: Valid L0, but signed by "{rb.pub(rb.OPERATOR)}", '
                           "not the pinned public key\n")
    # The retired key may not sign after the rotation.
    code, report = verify_lines(tmp_path, rotation_tests.producer_rotation_chain(after=rb.OPERATOR), rb.OPERATOR)
    assert code == 1
    assert [r["pinned_key"] for r in report["receipts"]] == ["pinned"] * 3 + ["rotated_out"] * 2
    assert [r["passed"] for r in report["receipts"]] == [True] * 3 + [False] * 2
    assert report["sessions"][0]["faults"] == [{"line": 4, "verdict": rotation_tests.signed_by(
        3, "Producer", rb.OPERATOR, rotation_tests.NEW_PRODUCER)}]


@pytest.mark.parametrize("decider, named", [
    (rotation_tests.NEW_PRODUCER, lambda key: f', but the decision is signed by "{key}", the key the pinned operator key '
                                              "was rotated to"),
    (rb.OPERATOR, lambda key: ", but the decision is signed by the pinned operator key"),
], ids=["rotated-in key", "pinned root"])
def test_a_decision_by_an_operator_key_names_which(tmp_path, decider, named):
    # After the producer rotation at line 3, a lifecycle whose decision the operator signed
    # itself: by the key it rotated to, or by the pinned root it retired.
    receipts = rotation_tests.quorum_chain(
        rb.action_step(0), rb.action_step(1),
        rb.link("key_rotation", signers=rotation_tests.producer(rb.OPERATOR),
                key_rotation=rb.rotation("producer", rb.OPERATOR, rotation_tests.NEW_PRODUCER)),
        *rotation_tests.lifecycle_steps(3, producer_key=rotation_tests.NEW_PRODUCER, decision_key=decider))
    level = _core.verify_action_receipt(rb.compact(receipts[4]))["trust_level"]
    for decision in (None, rb.DECIDER):
        code, text = verify_lines(tmp_path, receipts, rb.OPERATOR, decision, json_form=False)
        assert code == 1
        assert text.splitlines()[4] == f"line 5: DecisionByOperator: Valid {level}{named(rb.pub(decider))}"
        code, report = verify_lines(tmp_path, receipts, rb.OPERATOR, decision)
        assert code == report["exit_code"] == 1
        assert {k: report["receipts"][4][k] for k in ("pinned_key", "signer", "passed")} == {
            "pinned_key": "operator_decision" if decider is rb.OPERATOR else "operator_decision_rotated",
            "signer": rb.pub(decider), "passed": False}


# --- One key in both roles --------------------------------------------------------------------------

OP, P2, P3 = rb.OPERATOR, rotation_tests.NEW_PRODUCER, rotation_tests.THIRD_PRODUCER
DEC, D2, STRANGER_APPROVER = rb.DECIDER, rotation_tests.NEW_DECIDER, rb.APPROVER


@pytest.fixture(scope="module")
def module_made(tmp_path_factory):
    """Chains the module makes in a project whose operator key is OP and decision key DEC: an
    action allowed by process (session "roles-a"), and an action suspended, approved and fired
    (session "roles-l")."""
    root = tmp_path_factory.mktemp("roles")
    (root / "ozra-local-data").mkdir()
    (root / "ozra-local-data" / "identity.key").write_bytes(bytes(OP))
    (root / "ozra-local-data" / "decision.key").write_bytes(bytes(DEC))
    (root / "ozra.toml").write_text(ALLOW)
    with pytest.MonkeyPatch.context() as env:
        env.delenv("OZRA_KEY_PASSPHRASE", raising=False)
        action = {"verb": "tool_call", "tool_name": "search", "workflow": "wf", "account": "acct",
                  "session_id": "roles-a", "clock_override": "2026-01-01T00:00:00Z"}
        assert json.loads(_core.process(json.dumps(action).encode(), str(root)))["status"] == "allowed"
        parked = json.loads(_core.process_suspend(json.dumps(GATED).encode(), str(root), "roles-l", "2d",
                                                  "2026-06-01T00:00:00Z", "deny", "none", b"", None))
        _core.process_append_decision(str(root), "roles-l", "approved", reason="finance: ok",
                                      decided_at="2026-01-01T00:00:00Z")
        fired = _core.process_resume(json.dumps(GATED).encode(), str(root), "roles-l", parked["resume_token"], b"")
        assert json.loads(fired)["decision"] == "fire"
    chains = {}
    for path in (root / "ozra-local-data" / "chains").glob("*.jsonl"):
        links = [json.loads(line) for line in path.read_bytes().split(b"\n") if line]
        chains[links[0]["content"]["session_id"]] = links
    assert [len(chains["roles-a"]), len(chains["roles-l"])] == [1, 3]
    return {"action": chains["roles-a"], "lifecycle": chains["roles-l"]}


def grow(receipts, *steps):
    """The chain with each step appended after it: rotation_tests' steps, and ("l1", n, operator,
    approver): an action receipt `operator` signed, which cosign_approval co-signs with `approver`."""
    receipts = list(receipts)
    for step in steps:
        if isinstance(step, tuple) and step[0] == "l1":
            _, n, operator, approver = step
            last = receipts[-1]["content"]
            record = rb.record(approver)
            content = rb.content(rb.MINIMAL, trust_level="L1", approver_decision=record, action=spec(n),
                                 session_id=last["session_id"], seq=last["seq"] + 1,
                                 prev_receipt_hash=rb.link_hash(last))
            signed = rb.action_receipt(content, operator=operator)
            receipts.append(json.loads(_core.cosign_approval(_core.key_from_seed(bytes(approver)), rb.compact(signed),
                                                             rb.compact(record))))
        elif isinstance(step, tuple):
            receipts = rotation_tests.quorum_chain(step[1], after=receipts, operator=step[0])
        else:
            receipts = rotation_tests.quorum_chain(step, after=receipts)
    return receipts


def rotated(role, outgoing, incoming):
    return rotation_tests.rotate(role, outgoing, incoming)


def parked_by(n, key):
    return rotation_tests.parked(n, key)


def operator_decides(decider, held_as, named):
    """A row of ROLE_TABLE: after the module's action, OP hands over to P2 and P2 to P3; P3 parks
    an action and `decider`, a key the operator held (`held_as` in the module's words, `named`
    in the verifier's), approves it."""
    return dict(
        start="action", steps=[rotated("producer", OP, P2), rotated("producer", P2, P3), parked_by(3, P3),
                               rotation_tests.decided("approved", 3, decider)], roots=(OP, DEC),
        module=rotation_tests.signed_by(4, "Decision", decider, DEC),
        line=f"line 5: DecisionByOperator: Valid L0, but the decision is signed by {named}", unpinned_line=None,
        pinned_key=("operator_decision" if decider is OP else "operator_decision_rotated", None),
        unpinned_session=rotation_tests.both_roles(4, decider, held_as, "the signer of the Approved decision at seq 4"))


def quorum_by(operator, n, roster, signers):
    """A 2-of-n quorum receipt `operator` signs: (operator, quorum step) for grow."""
    return operator, rotation_tests.quorum_step(n, 2, roster, signers)


# One row per case: the module-made chain it starts from, the steps signed
# after it, the roots (operator key, decision key), the module's verdict with them, the line
# the verifier judges the receipt that matters with the decision key pinned and without it
# (None: the same), that receipt's "pinned_key" pinned and not (None: the same), and the
# verifier's session verdict without the decision key (None: the module's). The verifier's
# exit code is 0 exactly when the module's verdict (or the session verdict without the
# decision key) is Valid and every receipt passed.
ROLE_TABLE = {
    "a decision by P3, the operator key in force": operator_decides(
        P3, "the producer key rotated in at seq 2", f'"{rb.pub(P3)}", the key the pinned operator key was rotated to'),
    "a decision by OP after its rotations": operator_decides(OP, "the producer root", "the pinned operator key"),
    "a decision by P2, the retired middle key": operator_decides(
        P2, "the producer key rotated in at seq 1", f'"{rb.pub(P2)}", the key the pinned operator key was rotated to'),
    "the decision key rotated to OP, which approves": dict(
        start="lifecycle", steps=[rotated("decision", DEC, OP), parked_by(4, OP),
                                  rotation_tests.decided("approved", 4, OP)], roots=(OP, DEC),
        module=rotation_tests.both_roles(5, OP, "the producer root", "the signer of the Approved decision at seq 5"),
        line="line 6: DecisionByOperator: Valid L0, but the decision is signed by the pinned operator key",
        unpinned_line=None, pinned_key=("operator_decision", None), unpinned_session=None),
    "the operator key rotated to DEC, which approves": dict(
        start="action", steps=[rotated("producer", OP, DEC), parked_by(2, DEC),
                               rotation_tests.decided("approved", 2, DEC)], roots=(OP, DEC),
        module=rotation_tests.both_roles(3, DEC, "the producer key rotated in at seq 1",
                                         "the signer of the Approved decision at seq 3"),
        line=f'line 4: DecisionByOperator: Valid L0, but the decision is signed by "{rb.pub(DEC)}", the key the '
             "pinned operator key was rotated to", unpinned_line=None, pinned_key=("operator_decision_rotated", None),
        unpinned_session=None),
    "the two roots equal, OP approves": dict(
        start="action", steps=[parked_by(1, OP), rotation_tests.decided("approved", 1, OP)], roots=(OP, OP),
        module=rotation_tests.both_roles(2, OP, "the producer root", "the signer of the Approved decision at seq 2"),
        line="line 3: DecisionByOperator: Valid L0, but the decision is signed by the pinned operator key",
        unpinned_line=None, pinned_key=("operator_decision", None), unpinned_session=None),
    "after OP to P2, an L1 by P2 co-signed by OP": dict(
        start="action", steps=[rotated("producer", OP, P2), ("l1", 2, P2, OP)], roots=(OP, DEC),
        module=rotation_tests.both_roles(2, OP, "the producer root", "an approver co-signing the action at seq 2"),
        line=f'line 3: ApprovalByOperator: Valid L1, signed by "{rb.pub(P2)}", the key the pinned public key was '
             f'rotated to, co-signed by approver key(s) "{rb.pub(OP)}" (the pinned operator key)',
        unpinned_line=None, pinned_key=("rotated", None), unpinned_session=None),
    "after OP to P2, a quorum by P2 that OP co-signs": dict(
        start="action", steps=[rotated("producer", OP, P2), quorum_by(P2, 2, [OP, rb.APPROVER_2],
                                                                      [OP, rb.APPROVER_2])], roots=(OP, DEC),
        module=rotation_tests.both_roles(2, OP, "the producer root", "an approver co-signing the action at seq 2"),
        line=f'line 3: ApprovalByOperator: Valid L1, signed by "{rb.pub(P2)}", the key the pinned public key was '
             f'rotated to, co-signed by approver key(s) "{rb.pub(OP)}" (the pinned operator key), '
             f'"{rb.pub(rb.APPROVER_2)}" (not pinned)',
        unpinned_line=None, pinned_key=("rotated", None), unpinned_session=None),
    "DEC approves, then the operator key is rotated to DEC": dict(
        start="lifecycle", steps=[rotated("producer", OP, DEC)], roots=(OP, DEC),
        module=rotation_tests.both_roles(3, DEC, "the producer key rotated in at seq 3",
                                         "the signer of the Approved decision at seq 1"),
        line="line 4: Valid L0", unpinned_line=None, pinned_key=("pinned", None), unpinned_session=None),
    "an L1 co-signed by P2, then the operator key is rotated to P2": dict(
        start="action", steps=[("l1", 1, OP, P2), rotated("producer", OP, P2)], roots=(OP, DEC),
        module=rotation_tests.both_roles(2, P2, "the producer key rotated in at seq 2",
                                         "an approver co-signing the action at seq 1"),
        line=f'line 2: Valid L1, co-signed by approver key(s) "{rb.pub(P2)}" (approver keys are not pinned)',
        unpinned_line=None, pinned_key=("pinned", None), unpinned_session=None),
    "an L1 co-signed by the decision key": dict(
        start="action", steps=[("l1", 1, OP, DEC)], roots=(OP, DEC), module=rotation_tests.valid(2),
        line=f'line 2: Valid L1, co-signed by approver key(s) "{rb.pub(DEC)}" (the pinned decision key)',
        unpinned_line=f'line 2: Valid L1, co-signed by approver key(s) "{rb.pub(DEC)}" (approver keys are not pinned)',
        pinned_key=("pinned", None), unpinned_session=None),
    "a link signed by OP after OP to P2": dict(
        start="action", steps=[rotated("producer", OP, P2), rotation_tests.action_step(2)], roots=(OP, DEC),
        module=rotation_tests.signed_by(2, "Producer", OP, P2),
        line=f'line 3: SignedByAnotherKey: Valid L0, but signed by "{rb.pub(OP)}", the pinned public key, already '
             "rotated out at this position", unpinned_line=None, pinned_key=("rotated_out", None),
        unpinned_session=None),
    "a decision by DEC after DEC to D2": dict(
        start="lifecycle", steps=[rotated("decision", DEC, D2), parked_by(4, OP),
                                  rotation_tests.decided("approved", 4, DEC)], roots=(OP, DEC),
        module=rotation_tests.signed_by(5, "Decision", DEC, D2),
        line=f'line 6: DecisionByAnotherKey: Valid L0, but the decision is signed by "{rb.pub(DEC)}", the pinned '
             "decision key, already rotated out at this position",
        unpinned_line=f'line 6: Valid L0, decision signed by "{rb.pub(DEC)}" (the decision key is not pinned)',
        pinned_key=("decision_rotated_out", "decision_key"), unpinned_session=rotation_tests.valid(6)),
    # What keeps its verdicts and texts.
    "a stranger approver after a rotation": dict(
        start="action", steps=[rotated("producer", OP, P2), ("l1", 2, P2, STRANGER_APPROVER)], roots=(OP, DEC),
        module=rotation_tests.valid(3),
        line=f'line 3: Valid L1, signed by "{rb.pub(P2)}", the key the pinned public key was rotated to, co-signed '
             f'by approver key(s) "{rb.pub(STRANGER_APPROVER)}" (approver keys are not pinned)',
        unpinned_line=None, pinned_key=("rotated", None), unpinned_session=None),
    "a roster that lists OP": dict(
        start="action", steps=[rotated("producer", OP, P2), quorum_by(P2, 2, [OP, rb.APPROVER, rb.APPROVER_2],
                                                                      [rb.APPROVER, rb.APPROVER_2])],
        roots=(OP, DEC), module=rotation_tests.valid(3),
        line=f'line 3: Valid L1, signed by "{rb.pub(P2)}", the key the pinned public key was rotated to, co-signed '
             f'by approver key(s) "{rb.pub(rb.APPROVER)}", "{rb.pub(rb.APPROVER_2)}" (approver keys are not pinned)',
        unpinned_line=None, pinned_key=("rotated", None), unpinned_session=None),
}


def session_text(verdict):
    """A chain verdict dict in its diagnostic form."""
    if verdict["kind"] == "Valid":
        return f"Valid {{ length: {verdict['length']} }}"
    fields = ", ".join(f"{k}: {v}" if isinstance(v, int) or k == "role" else f'{k}: "{v}"'
                       for k, v in verdict.items() if k != "kind")
    return f"{verdict['kind']} {{ {fields} }}"


@pytest.mark.parametrize("case", list(ROLE_TABLE))
def test_one_key_in_both_roles_as_the_module_and_the_verifier_judge_it(tmp_path, module_made, case):
    row = ROLE_TABLE[case]
    receipts = grow(module_made[row["start"]], *row["steps"])
    operator, decision = row["roots"]
    assert _core.verify_session_chain(rb.compact(receipts)) == rotation_tests.valid(len(receipts))
    assert rotation_tests.verify(receipts, operator, decision) == row["module"]
    line_number = int(row["line"].split(":")[0].removeprefix("line "))
    for pinned in (True, False):
        session = row["module"] if pinned else row["unpinned_session"] or row["module"]
        line = row["line"] if pinned else row["unpinned_line"] or row["line"]
        pinned_key = row["pinned_key"][0] if pinned else row["pinned_key"][1] or row["pinned_key"][0]
        key = decision if pinned else None
        code, text = verify_lines(tmp_path, receipts, operator, key, json_form=False)
        out = text.splitlines()
        assert out[line_number - 1] == line
        line_passes = not line.split(": ")[1].endswith(("ByOperator", "ByAnotherKey"))
        expected_code = 0 if session["kind"] == "Valid" and line_passes else 1
        assert code == expected_code, text
        faults = [l for l in out if l.startswith('session "') and "no decision key rotation" not in l]
        if session["kind"] == "Valid":
            assert faults == [f'session "{receipts[0]["content"]["session_id"]}": {session_text(session)}']
        else:
            assert faults[0] == (f'session "{receipts[0]["content"]["session_id"]}": {session_text(session)} '
                                 f"at line {session['seq'] + 1}")
        code, report = verify_lines(tmp_path, receipts, operator, key)
        assert code == report["exit_code"] == expected_code
        assert report["sessions"][0]["verdict"] == session
        judged = report["receipts"][line_number - 1]
        assert (judged["pinned_key"], judged["passed"]) == (pinned_key, line_passes)
        covered = [{"key": rb.pub(k), "pinned_key": name} for k, name in ((OP, "operator_approval"),
                                                                          (DEC, "decision_pinned"))
                   if f'"{rb.pub(k)}" (the pinned' in line]
        assert judged.get("approvers_pinned", []) == covered
        # Approvers no pinned key covers, and only those, are counted before the summary.
        unpinned = [k for k in judged.get("approvers", []) if k not in [c["key"] for c in covered]]
        assert report.get("approver_keys_not_pinned", {"receipts": 0, "keys": []}) == {
            "receipts": int(bool(unpinned)), "keys": unpinned}
        assert any(l.startswith("approver keys not pinned: 1 ") for l in out) == bool(unpinned)


# --- A key the operator held in one session, deciding or approving in another ---------------------

def l1_alone(n, operator, approver):
    """An L1 action receipt with no session, `operator`'s, co-signed by `approver`."""
    content = rb.content(rb.MINIMAL, trust_level="L1", approver_decision=rb.record(approver), action=spec(n))
    return rb.action_receipt(content, approvers=[approver], operator=operator)


def cross_sessions(module_made, rotation_first):
    """Session "roles-a": OP's action, then OP hands the operator's role on to P2. Session
    "roles-l": the module's suspended, approved (DEC) and completed links, then an L1 action by OP
    co-signed by P2, and an action parked by OP that P2 approves. Then a receipt with no session,
    OP's, co-signed by P2. "roles-a" comes first, or last."""
    rotation = grow(module_made["action"], rotated("producer", OP, P2))
    other = grow(module_made["lifecycle"], ("l1", 3, OP, P2), parked_by(4, OP), rotation_tests.decided("approved", 4, P2))
    return (rotation + other + [l1_alone(5, OP, P2)]) if rotation_first else (other + [l1_alone(5, OP, P2)] + rotation)


SHOWN = f'the pinned operator key was rotated to in session "roles-a" at line'
REFUSED_BOTH = rotation_tests.both_roles(3, DEC, "the producer key rotated in at seq 3",
                                         "the signer of the Approved decision at seq 1")
REFUSED_DECISION = rotation_tests.signed_by(3, "Decision", D2, DEC)

# Each case: the receipts, then per pinning of the decision key (None: without it, or DEC):
# receipt lines as the text report gives them, the lines named after the sessions, the members
# of those receipts in the JSON report, and the decision links counted as no pinned key's (their
# number and keys). No approver key is counted as no pinned key's: P2 is the operator's.
CROSS_SESSION = {
    "the rotation first": dict(
        receipts=lambda made: cross_sessions(made, True),
        lines={6: f'line 6: ApprovalByOperator: Valid L1, co-signed by approver key(s) "{rb.pub(P2)}" (a key {SHOWN} 2)',
               8: f'line 8: DecisionByOperator: Valid L0, but the decision is signed by "{rb.pub(P2)}", the key {SHOWN} 2',
               9: f'line 9: ApprovalByOperator: Valid L1, co-signed by approver key(s) "{rb.pub(P2)}" (a key {SHOWN} 2)'},
        later=[],
        members={6: {"pinned_key": "pinned", "passed": False, "approvers_pinned": [
                     {"key": rb.pub(P2), "pinned_key": "operator_approval_elsewhere",
                      "operator_key_in": {"session": "roles-a", "line": 2}}]},
                 8: {"pinned_key": "operator_decision_elsewhere", "signer": rb.pub(P2), "passed": False,
                     "operator_key_in": {"session": "roles-a", "line": 2}},
                 9: {"pinned_key": "pinned", "passed": False, "approvers_pinned": [
                     {"key": rb.pub(P2), "pinned_key": "operator_approval_elsewhere",
                      "operator_key_in": {"session": "roles-a", "line": 2}}]}},
        unpinned={None: (1, [DEC]), DEC: None}),
    "the rotation last": dict(
        receipts=lambda made: cross_sessions(made, False),
        lines={4: f'line 4: Valid L1, co-signed by approver key(s) "{rb.pub(P2)}" (approver keys are not pinned)',
               7: f'line 7: Valid L1, co-signed by approver key(s) "{rb.pub(P2)}" (approver keys are not pinned)'},
        # P2 approved (line 4) and decided (line 6) in "roles-l": a line for each role it played there.
        later=[f'key "{rb.pub(P2)}": ApprovalByOperator: it co-signed the receipt at line 4 (session "roles-l") as an '
               f"approver and is the key {SHOWN} 9",
               f'key "{rb.pub(P2)}": DecisionByOperator: it signed the decision at line 6 (session "roles-l") and is '
               f"the key {SHOWN} 9",
               f'key "{rb.pub(P2)}": ApprovalByOperator: it co-signed the receipt at line 7 (a receipt without a '
               f"session) as an approver and is the key {SHOWN} 9"],
        later_json=[(4, "roles-l", "operator_approval_elsewhere"), (6, "roles-l", "operator_decision_elsewhere"),
                    (7, None, "operator_approval_elsewhere")],
        shown_at=9,
        members={4: {"pinned_key": "pinned", "passed": True}, 7: {"pinned_key": "pinned", "passed": True}},
        unpinned={None: (1, [DEC]), DEC: None}),
    # P2 signed no decision in "roles-l", only the decision key rotation that handed its role on.
    "a decision key rotation by the key, then the rotation": dict(
        receipts=lambda made: (grow(made["lifecycle"], rotated("decision", DEC, P2), rotated("decision", P2, D2))
                               + grow(made["action"], rotated("producer", OP, P2))),
        lines={},
        later=[f'key "{rb.pub(P2)}": DecisionByOperator: it signed the decision key rotation at line 5 (session '
               f'"roles-l") and is the key {SHOWN} 7'],
        later_json=[(5, "roles-l", "operator_decision_elsewhere")],
        shown_at=7,
        members={},
        unpinned={None: (2, [DEC]), DEC: None}),
    "a producer rotation refused, then a link by its key": dict(
        receipts=lambda made: grow(made["lifecycle"], rotated("producer", OP, DEC), rb.link(
            None, signers=rotation_tests.producer(DEC), action=spec(4))),
        lines={5: f'line 5: SignedByAnotherKey: Valid L0, but signed by "{rb.pub(DEC)}", the key the producer key '
                  "rotation at line 4 would have handed the role on to; that rotation was refused: "
                  + session_text(REFUSED_BOTH)},
        later=[],
        members={5: {"pinned_key": "refused_rotation", "signer": rb.pub(DEC), "passed": False,
                     "refused_rotation": {"line": 4, "verdict": REFUSED_BOTH}}},
        unpinned={None: (1, [DEC]), DEC: None}),
    # Decision keys are bound only when pinned: unpinned, nothing refuses the rotation.
    "a decision key rotation refused, then a decision by its key": dict(
        receipts=lambda made: grow(made["lifecycle"], rotated("decision", D2, STRANGER_APPROVER), parked_by(4, OP),
                                   rotation_tests.decided("approved", 4, STRANGER_APPROVER)),
        lines={6: f'line 6: DecisionByAnotherKey: Valid L0, but the decision is signed by "{rb.pub(STRANGER_APPROVER)}"'
                  ", the key the decision key rotation at line 4 would have handed the role on to; that rotation was "
                  "refused: " + session_text(REFUSED_DECISION)},
        later=[],
        members={6: {"pinned_key": "decision_refused_rotation", "passed": False,
                     "refused_rotation": {"line": 4, "verdict": REFUSED_DECISION}}},
        unpinned={DEC: None}),
}


@pytest.mark.parametrize("case, decision", [
    pytest.param(case, decision, id=f"{case}-{'decision key pinned' if decision else 'no decision key'}")
    for case, row in CROSS_SESSION.items() for decision in row["unpinned"]])
def test_a_key_the_operator_held_in_one_session_decides_or_approves_in_another(tmp_path, module_made, case,
                                                                                 decision):
    row = CROSS_SESSION[case]
    receipts = row["receipts"](module_made)
    sessions = {}
    for receipt in receipts:
        if "session_id" in receipt["content"]:
            sessions.setdefault(receipt["content"]["session_id"], []).append(receipt)
    code, text = verify_lines(tmp_path, receipts, OP, decision, json_form=False)
    out = text.splitlines()
    for number, line in row["lines"].items():
        assert out[number - 1] == line
    # The module's verdict on each session stands, one session at a time.
    session_lines = [l for l in out[len(receipts):] if l.startswith('session "')]
    for name, chain in sessions.items():
        verdict = rotation_tests.verify(chain, OP, decision or DEC)
        if decision is None and verdict["kind"] == "KeyNotValidAtPosition" and verdict["role"] == "Decision":
            verdict = rotation_tests.valid(len(chain))  # decisions are not bound without the key
        expected = f'session "{name}": {session_text(verdict)}'
        assert any(l == expected or l.startswith(expected + " at line ") for l in session_lines), (expected, text)
    # The keys whose receipts came first are named after the sessions, before the count of receipts.
    tail = out[len(receipts):]
    at = tail.index(next(l for l in tail if l.startswith("receipts file: ")))
    assert [l for l in tail if l.startswith("key ")] == row["later"] == tail[at - len(row["later"]):at]
    decisions = row["unpinned"][decision]
    counted = [l for l in tail if l.startswith(("decision key not pinned: ", "approver keys not pinned: "))]
    assert counted == ([f"decision key not pinned: {decisions[0]} decision link(s) signed by {len(decisions[1])} "
                        f"key(s) that no pinned key covers: " + ", ".join(f'"{rb.pub(k)}"' for k in decisions[1])
                        + "; run again with --decision-key FILE (the decision public key in base64, obtained from "
                        "the operator by another channel) to check who decided"] if decisions else [])
    assert code == 1
    assert out[-1].endswith("exit 1 (invalid)")

    code, report = verify_lines(tmp_path, receipts, OP, decision)
    assert code == report["exit_code"] == 1
    for number, members in row["members"].items():
        judged = report["receipts"][number - 1]
        assert {k: judged.get(k) for k in members} == members
    assert report.get("operator_keys_in_other_roles", []) == [
        {"key": rb.pub(P2), "pinned_key": pinned_key, "line": line,
         "session": session, "operator_key_in": {"session": "roles-a", "line": row["shown_at"]}}
        for line, session, pinned_key in row.get("later_json", [])]
    assert report.get("decision_key_not_pinned") == (
        {"links": decisions[0], "keys": [rb.pub(k) for k in decisions[1]]} if decisions else None)
    assert "approver_keys_not_pinned" not in report


@pytest.mark.parametrize("quorum", list(rotation_tests.QUORUMS))
def test_quorum_receipts_with_the_pinned_key(tmp_path, quorum):
    threshold, roster, signers = rotation_tests.QUORUMS[quorum]
    session = rotation_tests.quorum_chain(rotation_tests.quorum_step(0, threshold, roster, signers),
                                          *rotation_tests.lifecycle_steps(1),
                                          rotation_tests.quorum_step(4, threshold, roster, signers))
    code, report = verify_lines(tmp_path, session, rb.OPERATOR, rb.DECIDER)
    assert code == 0 and all(r["passed"] for r in report["receipts"])
    code, report = verify_lines(tmp_path, session, rotation_tests.NEW_PRODUCER, rb.DECIDER)
    assert code == 1
    assert [r["pinned_key"] for r in report["receipts"]] == ["other_key", "other_key", "decision_pinned",
                                                             "other_key", "other_key"]


# --- Decision links that no pinned key covers -------------------------------------------------------

DECIDER, SUCCESSOR, STRANGER = rb.DECIDER, rotation_tests.NEW_DECIDER, rb.APPROVER


def spec(n):
    return rb.action_step(n)["changes"]["action"]


def suspended(n):
    return rb.link("suspended", signers=rotation_tests.producer(rb.OPERATOR, rb.SUSPEND_TAG), action=spec(n))


def decided(kind, n, key):
    return rb.link(kind, signers=rotation_tests.decider(key), action=spec(n))


def handover(signer, incoming):
    """A decision key rotation from `signer` to `incoming`, signed by `signer`."""
    return rb.link("key_rotation", signers=rotation_tests.decider(signer),
                   key_rotation=rb.rotation("decision", signer, incoming))


def decided_by(n, key):
    """suspended, approved by `key`, completed: the decision at the second of the three lines."""
    return rotation_tests.lifecycle_steps(n, decision_key=key)


# Each case: its sessions' steps (written one session after the other), then the decision links
# no pinned key covers and their keys in the order they first sign, and per session the links
# named as changing the decision key with no rotation: (line, signer[, the key a rotation hands on to]).
UNPINNED = {
    "left suspended, approved by a stranger": (
        {"s": [rb.action_step(0), suspended(1), decided("approved", 1, STRANGER)]}, 1, [STRANGER], {}),
    "escalated and approved by two keys": (
        {"s": [suspended(1), decided("escalated", 1, DECIDER), decided("approved", 1, SUCCESSOR), rb.link(
            "completed", signers=rotation_tests.producer(rb.OPERATOR), action=spec(1))]},
        2, [DECIDER, SUCCESSOR], {"s": [(2, DECIDER), (3, SUCCESSOR)]}),
    "a rotation hands the key on": (
        {"s": [*decided_by(0, DECIDER), handover(DECIDER, SUCCESSOR), *decided_by(1, SUCCESSOR)]},
        3, [DECIDER, SUCCESSOR], {}),
    "the key handed on decides, then another": (
        {"s": [*decided_by(0, DECIDER), handover(DECIDER, SUCCESSOR), *decided_by(1, SUCCESSOR),
               *decided_by(2, STRANGER)]},
        4, [DECIDER, SUCCESSOR, STRANGER], {"s": [(6, SUCCESSOR), (9, STRANGER)]}),
    "the retired key decides after its rotation": (
        {"s": [*decided_by(0, DECIDER), handover(DECIDER, SUCCESSOR), *decided_by(1, DECIDER)]},
        3, [DECIDER], {"s": [(4, DECIDER, SUCCESSOR), (6, DECIDER)]}),
    "a rotation by a key not in force hands nothing on": (
        {"s": [*decided_by(0, DECIDER), handover(SUCCESSOR, STRANGER), *decided_by(1, STRANGER)]},
        3, [DECIDER, SUCCESSOR, STRANGER], {"s": [(2, DECIDER), (4, SUCCESSOR), (6, STRANGER)]}),
    "each session keeps its own key": (
        {"x": decided_by(0, DECIDER), "y": decided_by(1, SUCCESSOR)}, 2, [DECIDER, SUCCESSOR], {}),
}


@pytest.mark.parametrize("case", list(UNPINNED))
def test_decision_links_no_pinned_key_covers_are_named(tmp_path, case):
    sessions, links, keys, changed = UNPINNED[case]
    chains = [rotation_tests.quorum_chain(*steps, session_id=name) for name, steps in sessions.items()]
    receipts = [r for c in chains for r in c]
    keys = [rb.pub(k) for k in keys]
    changed = {s: [(entry[0], rb.pub(entry[1]), *map(rb.pub, entry[2:])) for entry in entries]
               for s, entries in changed.items()}
    # Notes for the auditor, not faults: the chains pass as they did.
    code, text = verify_lines(tmp_path, receipts, rb.OPERATOR, json_form=False)
    assert code == 0, text
    out = text.splitlines()
    assert out[-1].startswith("summary: ") and out[-1].endswith("exit 0 (valid)")
    assert out[-3].startswith("receipts file: ")
    quoted = ", ".join(f'"{k}"' for k in keys)
    assert out[-2] == (f"decision key not pinned: {links} decision link(s) signed by {len(keys)} key(s) that no "
                       f"pinned key covers: {quoted}; run again with --decision-key FILE (the decision public key "
                       "in base64, obtained from the operator by another channel) to check who decided")
    named = [line for line in out if "no decision key rotation" in line]
    assert named == [f'session "{s}": decision key changed with no decision key rotation handing it on: ' + ", ".join(
        f'line {line} by "{signer}"' + "".join(f' (a rotation to "{k}")' for k in rotated)
        for line, signer, *rotated in entries) for s, entries in changed.items()]
    for s in changed:  # with the session's own lines, before the next session's
        at = out.index(named[list(changed).index(s)])
        assert out[at - 1].startswith(f'session "{s}": ')

    code, report = verify_lines(tmp_path, receipts, rb.OPERATOR)
    assert code == report["exit_code"] == 0
    assert list(report) == ["receipts", "sessions", "decision_key_not_pinned", "receipts_read", "receipts_sha256",
                            "exit_code"]
    assert report["decision_key_not_pinned"] == {"links": links, "keys": keys}
    assert sum(r["pinned_key"] == "decision_key" for r in report["receipts"]) == links
    for session in report["sessions"]:
        expected = [{"line": line, "signer": signer, **({"rotated_to": rotated[0]} if rotated else {})}
                    for line, signer, *rotated in changed.get(session["session"], [])]
        assert session.get("decision_keys_without_rotation", []) == expected
        assert list(session) == ["session", "verdict", "faults"] + ["decision_keys_without_rotation"] * bool(expected)

    # With the decision key pinned every decision link is checked against it or its rotations:
    # nothing is left to note, and the report says what it said before.
    for decision in (DECIDER, STRANGER):
        code, text = verify_lines(tmp_path, receipts, rb.OPERATOR, decision, json_form=False)
        assert "not pinned" not in text and "no decision key rotation" not in text
        assert all(line.startswith(("line ", "session ", "receipts file: ", "summary: ")) for line in text.splitlines())
        pinned_code, report = verify_lines(tmp_path, receipts, rb.OPERATOR, decision)
        assert pinned_code == code and list(report) == ["receipts", "sessions", "receipts_read", "receipts_sha256",
                                                        "exit_code"]
        assert all(list(s) == ["session", "verdict", "faults"] for s in report["sessions"])
        assert "decision_key" not in [r["pinned_key"] for r in report["receipts"]]
        assert code == (0 if all(rotation_tests.verify(c, rb.OPERATOR, decision)["kind"] == "Valid" for c in chains)
                        else 1)
    if case == "left suspended, approved by a stranger":
        assert (f'line 3: DecisionByAnotherKey: Valid L0, but the decision is signed by "{rb.pub(STRANGER)}", '
                "not the pinned decision key\n") in verify_lines(tmp_path, receipts, rb.OPERATOR, DECIDER,
                                                                  json_form=False)[1]


def random_chains(rng, count, swap_decisions):
    """Chains of one session each from the rotation tests' building blocks, most of them
    changed at random: a signer swapped (a decision's signer only when `swap_decisions`), a
    receipt dropped, doubled or moved."""
    keys = [rb.OPERATOR, rb.DECIDER, rotation_tests.NEW_PRODUCER, rotation_tests.NEW_DECIDER, rb.APPROVER]
    quorum = rotation_tests.QUORUMS["2-of-3"]
    for n in range(count):
        steps = []
        for k in range(rng.randint(1, 4)):
            spec = 10 * n + k
            pick = rng.randrange(5)
            if pick == 0:
                steps.append(rotation_tests.action_step(spec))
            elif pick == 1:
                steps.extend(rotation_tests.lifecycle_steps(spec))
            elif pick == 2:
                steps.append(rotation_tests.quorum_step(spec, *quorum))
            elif pick == 3:
                steps.append(rb.link("key_rotation", signers=rotation_tests.producer(rb.OPERATOR),
                                     key_rotation=rb.rotation("producer", rb.OPERATOR, rotation_tests.NEW_PRODUCER)))
                steps.append(rb.link(None, signers=rotation_tests.producer(rotation_tests.NEW_PRODUCER),
                                     action=rotation_tests.action_step(spec + 5)["changes"]["action"]))
                break  # the operator key is the new one from here on: the chain ends
            else:
                steps.append(rb.link("key_rotation", signers=rotation_tests.decider(rb.DECIDER),
                                     key_rotation=rb.rotation("decision", rb.DECIDER, rotation_tests.NEW_DECIDER)))
                steps.extend(rotation_tests.lifecycle_steps(spec + 5, decision_key=rotation_tests.NEW_DECIDER))
                break
        change = rng.randrange(5)
        signed = [s for s in steps if isinstance(s, dict) and
                  (swap_decisions or s["signers"][0][1] != rb.DECISION_TAG)]
        if change == 1 and signed:
            step = rng.choice(signed)
            _, tag, key_id = step["signers"][0]
            step["signers"] = [(rng.choice(keys), tag, key_id)]
        receipts = rotation_tests.quorum_chain(*steps, session_id=f"s{n}")
        if change == 2 and len(receipts) > 1:
            del receipts[rng.randrange(1, len(receipts))]
        elif change == 3:
            i = rng.randrange(len(receipts))
            receipts.insert(i, receipts[i])
        elif change == 4 and len(receipts) > 2:
            i = rng.randrange(len(receipts) - 1)
            receipts[i], receipts[i + 1] = receipts[i + 1], receipts[i]
        yield receipts


ROOTS = [(rb.OPERATOR, rb.DECIDER), (rb.OPERATOR, rotation_tests.NEW_DECIDER),
         (rotation_tests.NEW_PRODUCER, rb.DECIDER), (rb.OPERATOR, None), (rotation_tests.NEW_PRODUCER, None)]


@pytest.mark.parametrize("producer_root, decision_root", ROOTS)
def test_differential_against_the_rotation_chain_verifier(tmp_path, producer_root, decision_root):
    """Each session's verdict in the report is verify_session_chain_with_rotation's on the same
    chain with the same roots, and a session passes (its verdict and each of its receipts) exactly
    when that verdict is Valid. Without a decision key the program does not bind decisions: on
    chains whose decisions were left as built, it agrees with the verifier given the decision
    key they were built with."""
    import random

    rng = random.Random(38)
    chains = list(random_chains(rng, 150, swap_decisions=decision_root is not None))
    expected = {c[0]["content"]["session_id"]: rotation_tests.verify(c, producer_root, decision_root or rb.DECIDER)
                for c in chains}
    code, report = verify_lines(tmp_path, [r for c in chains for r in c], producer_root, decision_root)
    passed = {}
    for receipt in report["receipts"]:
        passed[receipt["session"]] = passed.get(receipt["session"], True) and receipt["passed"]
    for session in report["sessions"]:
        assert session["verdict"] == expected[session["session"]], session["session"]
        assert (passed[session["session"]] and session["faults"] == []) == (session["verdict"]["kind"] == "Valid")
    assert code == (0 if all(v["kind"] == "Valid" for v in expected.values()) else 1)
    # One chain at a time, the exit code says the same.
    for chain in chains[:25]:
        code, _ = verify_lines(tmp_path, chain, producer_root, decision_root)
        assert (code == 0) == (expected[chain[0]["content"]["session_id"]]["kind"] == "Valid")
    valid = sum(v["kind"] == "Valid" for v in expected.values())
    if producer_root is rb.OPERATOR and decision_root is not rotation_tests.NEW_DECIDER:
        assert 20 < valid < len(chains) - 20


ROTATION_REPORTS = pathlib.Path(__file__).parent / "verify_cli_rotation_reports.json"
# The two texts a pinned key signing after a rotation retired it had before, and has now.
ROTATED_OUT = [(", the pinned public key, already rotated out at this position", ", not the pinned public key"),
               (", the pinned decision key, already rotated out at this position", ", not the pinned decision key"),
               ('"pinned_key":"rotated_out"', '"pinned_key":"other_key"'),
               ('"pinned_key":"decision_rotated_out"', '"pinned_key":"decision_other_key"')]
# And the texts of a link signed by the key a refused rotation would have handed the role on to.
REFUSED_ROTATION = [
    (re.compile(r", the key the (producer|decision) key rotation at line \d+ would have handed the role on to; that "
                r"rotation was refused: [A-Za-z]+ \{[^{}]*\}"),
     lambda m: ", not the pinned public key" if m[1] == "producer" else ", not the pinned decision key"),
    (re.compile(r'"pinned_key":"(decision_)?refused_rotation"(,"signer":"[^"]*"),"refused_rotation":'
                r'\{"line":\d+,"verdict":\{[^{}]*\}\}'),
     lambda m: f'"pinned_key":"{m[1] or ""}other_key"{m[2]}'),
]


def roles_apart(chain, producer_root):
    """Whether no key of the chain is both the operator's (the root, an incoming producer key) and
    a decider's or approver's (a signer of a decision link or decision key rotation, an approver
    entry of an action receipt)."""
    operators, deciders = {rb.pub(producer_root)}, set()
    for receipt in chain:
        content = receipt["content"]
        kind, rotation = content.get("kind", "action"), content.get("key_rotation") or {}
        if kind == "key_rotation" and rotation.get("role") == "producer":
            operators.add(rotation["incoming_public_key"])
        if kind in rb.DECISION_KINDS or (kind == "key_rotation" and rotation.get("role") == "decision"):
            deciders.update(entry["public_key"] for entry in receipt["signatures"])
        elif kind == "action":
            deciders.update(entry["public_key"] for entry in receipt["signatures"] if entry["key_id"] == "approver")
    return not operators & deciders


def rotation_reports(tmp_path):
    """For each pair of ROOTS, over 200 random chains (seed 7) in which no key holds both roles:
    the SHA-256 of the program's text and JSON reports (the texts of a pinned key signing after
    its rotation read back as they were), its exit code, and the SHA-256 of the verdicts of
    verify_session_chain_with_rotation; the texts of a link signed by the key of a refused
    rotation read back as they were, too. tests/tools/make_rotation_reports.py writes them from
    the build before a change."""
    import random

    chains = list(random_chains(random.Random(7), 200, swap_decisions=True))
    out = {}
    for producer_root, decision_root in ROOTS:
        apart = [c for c in chains if roles_apart(c, producer_root)]
        code, text = verify_lines(tmp_path, [r for c in apart for r in c], producer_root, decision_root,
                                  json_form=False)
        # The same files again, as JSON.
        document = run("--json", *(["--decision-key", tmp_path / "decision.pub"] if decision_root else []),
                       tmp_path / "receipts.jsonl", tmp_path / "operator.pub").stdout.decode()
        reports = {}
        for form, report in (("text", text), ("json", document)):
            for new, old in ROTATED_OUT:
                report = report.replace(new, old)
            for pattern, old_text in REFUSED_ROTATION:
                report = pattern.sub(old_text, report)
            reports[form] = hashlib.sha256(report.encode()).hexdigest()
        verdicts = [rotation_tests.verify(c, producer_root, decision_root) for c in apart]
        name = f"{rb.pub(producer_root)} {rb.pub(decision_root) if decision_root else None}"
        out[name] = {"chains": len(apart), "exit_code": code, **reports,
                     "verdicts": hashlib.sha256(json.dumps(verdicts).encode()).hexdigest()}
    return out


def test_chains_where_no_key_holds_both_roles_report_as_before(tmp_path):
    """The program's reports and the module's verdicts of random chains in which no key holds
    both roles are, byte for byte, those of the build before that rule (written by
    tests/tools/make_rotation_reports.py), but for the texts of a pinned key signing after its
    rotation, which now say it was rotated out, and of a key a refused rotation would have
    handed the role on to, which now name that rotation."""
    before = json.loads(ROTATION_REPORTS.read_text())
    assert rotation_reports(tmp_path) == before
    assert all(r["chains"] > 100 for r in before.values())


@pytest.mark.parametrize("args, message", [
    (("--json", "{r}"), "missing operand: RECEIPTS and PUBLIC_KEY are required"),
    (("--decision-key", "{k}", "--json", "--nope", "{r}", "{k}"), "unknown option --nope"),
    (("--json", "{blank}", "{k}"), "receipts file {blank} holds no receipt"),
    (("--json", "--decision-key={blank}", "{r}", "{k}"), "decision key file {blank}: the public key file holds no key"),
])
def test_json_usage_errors_are_json(tmp_path, recorded, args, message):
    receipts, key = write_inputs(tmp_path, recorded)
    (tmp_path / "blank").write_text("\n")
    paths = {"r": receipts, "k": key, "blank": tmp_path / "blank"}
    done = run(*(a.format(**paths) for a in args))
    assert done.returncode == 64
    assert json.loads(done.stdout) == {"error": message.format(**paths), "exit_code": 64}
    assert done.stderr.startswith(f"ozra-verify-cli: {message.format(**paths)}\n".encode())
    # The options in any order: the report is JSON whenever --json is given.
    done = run("--decision-key", tmp_path / "k", "--json", receipts, key)
    assert done.returncode == 1 and json.loads(done.stdout)["exit_code"] == 1
