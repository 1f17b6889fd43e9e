"""What the guide's "What the scanners see" says the personal-data detector reads, against
the module. An e-mail address given in each key of the action and in each text argument of
the lifecycle calls, one at a time, is looked for in every file the project keeps and in an
evidence bundle of its chains: the places where it stays in clear must be exactly the ones
the guide's table lists, so that the guide cannot claim less (or more) than the module
does. And every personal-data word the guide lists redacts a field named by it."""
import io
import json
import pathlib
import re
import tarfile
import typing

import pytest

import guide_code
import ozra
from project_support import keyed_project
from ozra import _core

ADDRESS = "alice@example.com"
# Every verb a probe may be signed with is allowed, so that each probe is chained.
ALLOW = "".join(f"[[rule]]\nid = 'allow-{verb}'\norder = {n}\nenabled = true\nsubject = {{ kind = 'any' }}\n"
                f"verb = '{verb}'\nscope = '*'\ndecision = 'allow'\n\n"
                for n, verb in enumerate(("tool_call", "http_request", "llm_call"), 1))
BASE: dict[str, typing.Any] = {"verb": "tool_call", "tool_name": "search", "workflow": "wf", "account": "acct-42"}
# The lifecycle's arguments when a probe does not put the address there.
SUSPEND = {"session_id": "parked", "sla": "1h", "expires_at": "2030-01-01T00:00:00Z", "on_timeout": "deny",
           "context_scheme": "none", "context_blob": b"", "tool_version_hash": None}
# Keys whose value cannot be a text: a verb, a flag or a word of a fixed vocabulary.
NO_TEXT = {"verb", "standalone", "reclassify", "redact_strategy", "anchor_policy"}


def label(key: str) -> str:
    return f"`{key}`"


def input_probes() -> dict[str, dict[str, typing.Any]]:
    """Each text a ProcessInput can hold, by its label in the guide: the keys of the action
    as the package's TypedDicts declare them, the text hints of `signal` and the text
    metrics, the name and the value of a field, and an entry of `redact_fields`."""
    probes: dict[str, dict[str, typing.Any]] = {}
    for key, kind in typing.get_type_hints(ozra.ProcessInput).items():
        if key in NO_TEXT:
            continue
        if key in ("signal", "metrics"):
            shape = ozra.SignalHints if key == "signal" else ozra.ObservedMetrics
            for sub, sub_kind in typing.get_type_hints(shape).items():
                if sub_kind is str:
                    probes[label(f"{key}.{sub}")] = {key: {sub: ADDRESS}}
        elif key == "fields":
            probes["the keys of `fields`"] = {"fields": {ADDRESS: "x"}}
            probes["the values of `fields`"] = {"fields": {"note": f"write to {ADDRESS}"}}
        elif key == "redact_fields":
            probes[label(key)] = {"redact_fields": [ADDRESS]}
        elif key in ("domain", "action"):
            # A catalog action is named by both; either alone names none.
            probes[label(key)] = {"domain": "custom", "action": "custom", key: ADDRESS}
        else:
            assert kind in (str, typing.Optional[str]), key
            probes[label(key)] = {key: ADDRESS}
    return probes


def kept(root: pathlib.Path) -> bytes:
    """Every file the project keeps, and every member of an evidence bundle of its chains."""
    files = [p for p in sorted((root / "ozra-local-data").rglob("*")) if p.is_file()]
    chains = [line for p in files if p.suffix == ".jsonl" and p.parent.name == "chains"
              for line in p.read_bytes().decode().split("\n") if line]
    found = b"".join(p.read_bytes() for p in files)
    if chains:
        bundle = _core.evidence_bundle_tar("\n".join(chains), _core.key_from_seed(bytes(32)).public_key_b64())
        with tarfile.open(fileobj=io.BytesIO(bundle)) as archive:
            for member in archive.getmembers():
                extracted = archive.extractfile(member)
                found += extracted.read() if extracted is not None else b""
    return found


def leaks(root: pathlib.Path, call: typing.Callable[[], object]) -> bool:
    try:
        call()
    except _core.OzraError:
        pass  # refused: nothing was written
    return ADDRESS.encode() in kept(root)


def walk(tmp_path: pathlib.Path) -> set[tuple[str, str]]:
    """(call, label) of every probe whose address stays in clear."""
    found = set()
    probes = list(input_probes().items())
    counter = iter(range(10_000))

    def project() -> pathlib.Path:
        return keyed_project(tmp_path / f"p{next(counter)}", ALLOW)

    for name, change in probes:
        # process, as a host calls it and with the action byte-stable between calls.
        for reclassify in (True, False):
            root = project()
            action = json.dumps({**BASE, "reclassify": reclassify, **change}).encode()
            if leaks(root, lambda: json.loads(_core.process(action, str(root)))["status"] == "allowed"):
                found.add(("process", name))
        root = project()
        action = json.dumps({**BASE, "reclassify": False, **change}).encode()
        if leaks(root, lambda: _core.process_suspend(action, str(root), **SUSPEND)):
            found.add(("process_suspend", name))

    parked = json.dumps({**BASE, "reclassify": False}).encode()
    for argument in ("session_id", "sla", "expires_at", "on_timeout", "context_scheme", "context_blob",
                     "tool_version_hash"):
        root = project()
        given = {**SUSPEND, argument: ADDRESS.encode() if argument == "context_blob" else ADDRESS}
        if argument == "context_blob":
            given["context_scheme"] = "customer"
        if leaks(root, lambda: _core.process_suspend(parked, str(root), **given)):
            found.add(("process_suspend", label(argument)))

    def suspended() -> tuple[pathlib.Path, str]:
        root = project()
        return root, json.loads(_core.process_suspend(parked, str(root), **SUSPEND))["resume_token"]

    for argument in ("reason", "decided_at"):
        root, _ = suspended()
        if leaks(root, lambda: _core.process_append_decision(str(root), "parked", "approved", **{argument: ADDRESS})):
            found.add(("process_append_decision", label(argument)))
    for argument in ("now", "reason"):
        root, _ = suspended()
        given = {"now": "2031-01-01T00:00:00Z", argument: ADDRESS}
        if leaks(root, lambda: _core.process_sweep(str(root), "parked", **given)):
            found.add(("process_sweep", label(argument)))
    for argument in ("presented_token", "context_blob"):
        root, token = suspended()
        _core.process_append_decision(str(root), "parked", "approved", reason="r", decided_at="2026-01-01T00:00:00Z")
        given = {"presented_token": token, "context_blob": b"", argument: ADDRESS.encode()
                 if argument == "context_blob" else ADDRESS}
        if leaks(root, lambda: _core.process_resume(parked, str(root), "parked", **given)):
            found.add(("process_resume", label(argument)))
    return found


def guide_section() -> str:
    return guide_code.GUIDE.read_text().split("### What the scanners see\n", 1)[1].split("\n### ", 1)[0]


def guide_table() -> set[tuple[str, str]]:
    """(call, label) of every row of the guide's table of what is stored as given."""
    section = guide_section()
    rows = re.findall(r"^\| (.+?) \| (.+?) \| .+ \|$", section, re.MULTILINE)
    header, *rows = [r for r in rows if not r[0].startswith("---")]
    assert header == ("Stored as given", "By")
    return {(call, name.strip()) for names, calls in rows for name in names.split(", ")
            for call in re.findall(r"`(process\w*)`", calls)}


def test_the_walk_probes_every_text_of_the_action():
    # A key added to ProcessInput, signal or metrics is probed, or said to take no text.
    probed = {re.search(r"`(\w+)", name).group(1) for name in input_probes()}
    assert probed | NO_TEXT == set(typing.get_type_hints(ozra.ProcessInput)) and not probed & NO_TEXT
    assert {"`signal.fs_path`", "`metrics.rate_card_id`", "the keys of `fields`"} <= set(input_probes())


def test_an_address_stays_in_clear_exactly_where_the_guide_says(tmp_path, monkeypatch):
    monkeypatch.delenv("OZRA_KEY_PASSPHRASE", raising=False)
    monkeypatch.delenv("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", raising=False)
    found = walk(tmp_path)
    # Scanned by process and redacted: a field's value never stays in clear there.
    assert ("process", "the values of `fields`") not in found and ("process_suspend", "the values of `fields`") in found
    assert sorted(found) == sorted(guide_table())


def test_every_word_the_guide_lists_redacts_a_field_whose_name_holds_it(tmp_path, monkeypatch):
    monkeypatch.delenv("OZRA_KEY_PASSPHRASE", raising=False)
    listed = re.search(r"one of these 44 words[^:]*: (.*?)\. Such a field", guide_section(), re.DOTALL).group(1)
    words = re.findall(r"`(\w+)`", listed)
    assert len(words) == len(set(words)) == 44
    # Anywhere in the name, whatever its case and whatever the field holds; other names keep their value.
    named = {f"my{word.upper()}_x": "plain" for word in words}
    plain = {"host": "plain", "file": "plain", "package": "plain"}
    root = keyed_project(tmp_path, ALLOW)
    action = {**BASE, "fields": {**named, **plain}}
    out = json.loads(_core.process(json.dumps(action).encode(), str(root)))
    assert out["receipt"]["content"]["action"]["fields"] == {**dict.fromkeys(named, "[redacted]"), **plain}
