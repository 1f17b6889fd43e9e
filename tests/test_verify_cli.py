"""ozra-verify-cli, the standalone verifier shipped in the package: run as an auditor runs it,
from an unpacked evidence bundle's VERIFY.sh under dash and bash, on receipts that process and
the lifecycle functions recorded. Expected verdicts come from the module's own Python functions
(verify_action_receipt, verify_session_chain); forged signatures are made with PyNaCl."""
import base64
import importlib.resources
import json
import os
import pathlib
import subprocess

import nacl.signing
import pytest
import rfc8785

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


@pytest.mark.parametrize("shell", ["dash", "bash"])
def test_recorded_bundle_verifies(tmp_path, recorded, verifier_bin, shell):
    folder = bundle(tmp_path, recorded, verifier_bin)
    done = verify_sh(folder, shell)
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()
    out = done.stdout.decode().splitlines()
    assert out[:7] == [f"line {n}: Valid L{1 if n == 4 else 0}" +
                       (f', decision signed by "{public_key(DECISION_SEED)}" (the decision key is not pinned)'
                        if n == 4 else "") for n in range(1, 8)]
    assert out[7:] == ['session "s-1": Valid { length: 3 }', 'session "lc": Valid { length: 3 }',
                       "summary: 7 receipt(s), 7 verified; 2 session chain(s), 2 intact; "
                       "1 receipt(s) without a session; exit 0 (valid)"]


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
    assert list(report) == ["receipts", "sessions", "exit_code"]
    assert report["exit_code"] == done.returncode == 1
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
    assert report["sessions"] == [
        {"session": s, "verdict": _core.verify_session_chain(("[" + ",".join(ls) + "]").encode())}
        for s, ls in sessions.items()]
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


def test_help_states_the_decision_key_rule():
    done = run("--help")
    assert done.returncode == 0
    text = done.stdout.decode()
    assert text.startswith("usage: ozra-verify-cli [--json] [--checkpoint FILE]... [--log-key FILE] "
                           "[--witness-keys FILE] RECEIPTS PUBLIC_KEY\n")
    assert "decision key, which a bundle does not pin" in text and "must not be PUBLIC_KEY" in text


CORPUS = pathlib.Path(__file__).parent / "fuzz" / "corpus" / "verify_cli"


def test_fuzz_corpus_through_the_program(tmp_path):
    """The harness's input form: the public-key file up to the first NUL, the receipts after it."""
    seed_key = public_key(bytes(range(32)))
    inputs = sorted(CORPUS.iterdir())
    assert inputs
    for path in inputs:
        data = path.read_bytes()
        key, nul, receipts = data.partition(b"\0")
        if not nul:
            key, receipts = seed_key.encode(), data
        (tmp_path / "k").write_bytes(key)
        (tmp_path / "r").write_bytes(receipts)
        for form in ((), ("--json",)):
            done = run(*form, tmp_path / "r", tmp_path / "k")
            assert done.returncode in (0, 1, 2, 64), (path.name, done.returncode)
            if done.returncode != 64 and form:
                assert json.loads(done.stdout)["exit_code"] == done.returncode
