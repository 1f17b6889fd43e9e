"""Session lifecycle: suspend, decision links, chain head, resume and sweep on real project folders.

Expected digests, canonical bytes and signatures come from the blake3, rfc8785 and PyNaCl packages.
"""
import ast
import base64
import importlib.resources
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

import blake3
import nacl.signing
import pytest
import rfc8785

import guide_code
import preload_shim
from chain_index_support import check_index, read_index
from project_support import DECISION_SEED, IDENTITY_SEED, keyed_project
from ozra import _core

SESSION = "sess-1"
EXPIRES = "2026-06-01T00:00:00Z"
ACTION = {"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct",
          "fields": {"cmd": "ls"}, "reclassify": False}
SUSPEND_DOMAIN = b"ozra-action-suspend/v1\0"
DECISION_DOMAIN = b"ozra-action-decision/v1\0"
ACTION_DOMAIN = b"ozra-action/v1\0"


def b3(data: bytes) -> str:
    return blake3.blake3(data).hexdigest()


def public_key(seed: bytes) -> str:
    return base64.b64encode(bytes(nacl.signing.SigningKey(seed).verify_key)).decode()


def input_bytes(**changes) -> bytes:
    return json.dumps({**ACTION, **changes}).encode()


@pytest.fixture
def root(tmp_path, monkeypatch):
    monkeypatch.delenv("OZRA_KEY_PASSPHRASE", raising=False)
    monkeypatch.delenv("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", raising=False)
    return keyed_project(tmp_path)


def chain_path(root, session=SESSION):
    return os.path.join(str(root), "ozra-local-data", "chains", b3(session.encode()) + ".jsonl")


def chain(root, session=SESSION):
    with open(chain_path(root, session), "rb") as f:
        return [json.loads(line) for line in f.read().splitlines() if line.strip()]


def chain_bytes(root, session=SESSION):
    try:
        with open(chain_path(root, session), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def suspend(root, action=None, *, scheme="none", blob=b"", on_timeout="deny", expires=EXPIRES, session=SESSION,
            tool_version_hash=None):
    out = _core.process_suspend(action or input_bytes(), str(root), session, "2d", expires, on_timeout, scheme, blob,
                                tool_version_hash)
    return json.loads(out)


def verifies(receipt, domain: bytes, seed: bytes) -> bool:
    content = dict(receipt["content"])
    del content["action_hash"]
    message = domain + rfc8785.dumps(content)
    entry = receipt["signatures"][0]
    if entry["public_key"] != public_key(seed):
        return False
    try:
        nacl.signing.VerifyKey(base64.b64decode(entry["public_key"])).verify(
            message, base64.b64decode(entry["signature"]))
    except nacl.exceptions.BadSignatureError:
        return False
    return receipt["content"]["action_hash"] == b3(rfc8785.dumps(content))


# ---- suspend ----

def test_suspend_result_and_link(root):
    (root / "ozra.toml").write_bytes(b"not [valid toml")
    raw = _core.process_suspend(input_bytes(), str(root), SESSION, "2d", EXPIRES, "deny", "none", b"", "tvh")
    assert list(json.loads(raw)) == ["session_id", "resume_token", "action_spec", "chain_path"]
    assert b" " not in raw
    result = json.loads(raw)
    assert re.fullmatch(r"rt_[0-9a-f]{32}", result["resume_token"])
    assert result["session_id"] == SESSION
    assert result["chain_path"] == chain_path(root)
    [link] = chain(root)
    content = link["content"]
    assert link["alg"] == "ozra-action/v2+ed25519"
    assert [e["key_id"] for e in link["signatures"]] == ["operator"]
    assert verifies(link, SUSPEND_DOMAIN, IDENTITY_SEED)
    assert content["agent_identity"] == public_key(IDENTITY_SEED)
    assert content["kind"] == "suspended" and content["seq"] == 0 and content["session_id"] == SESSION
    assert "prev_receipt_hash" not in content and "approver_decision" not in content
    assert content["trust_level"] == "L0"
    assert content["policy"] == {"rule_id": "gate", "rule_display": "require_approval gate",
                                 "matched_conditions": [], "decision_path": "require_approval"}
    assert content["suspension"] == {
        "resume_token_hash": b3(result["resume_token"].encode()),
        "context_ref": {"scheme": "none", "key": SESSION, "hash": b3(b"")},
        "tool_binding_hash": "tvh",
        "policy": {"policy_id": "local", "policy_hash": b3(b"not [valid toml"), "rule": "ToolCall gate"},
        "approval": {"sla": "2d", "expires_at": EXPIRES, "on_timeout": "deny", "approver_pubkeys": []},
    }
    detail = content["action"]
    spec = b3(b"ozra-rcpt-chain/v1\0" + rfc8785.dumps({k: detail.get(k) for k in (
        "verb", "domain", "action", "tool_name", "target_host", "workflow", "account", "fields")}))
    assert result["action_spec"] == spec


def test_suspend_without_policy_file_and_with_clock_override(root):
    suspend(root, input_bytes(clock_override="2020-01-02T03:04:05Z"))
    content = chain(root)[0]["content"]
    assert content["suspension"]["policy"]["policy_hash"] == b3(b"")
    assert "tool_binding_hash" not in content["suspension"]
    assert content["captured_at"] == "2020-01-02T03:04:05Z"


@pytest.mark.parametrize("scheme, blob, stored", [
    ("none", b"", "none"), ("langgraph", b"ckpt", "langgraph"), ("customer", b"ckpt", "customer"),
    ("None", b"ckpt", "customer"), ("", b"ckpt", "customer"),
])
@pytest.mark.parametrize("word, on_timeout", [
    ("deny", "deny"), ("Deny", "deny"), ("", "deny"), ("escalate", "escalate"), ("auto_approve", "auto_approve"),
    ("AUTO_APPROVE", "deny"),
])
def test_suspend_word_mappings(root, scheme, blob, stored, word, on_timeout):
    suspend(root, scheme=scheme, blob=blob, on_timeout=word)
    suspension = chain(root)[0]["content"]["suspension"]
    assert suspension["context_ref"] == {"scheme": stored, "key": SESSION, "hash": b3(blob)}
    assert suspension["approval"]["on_timeout"] == on_timeout


EXPIRES_REFUSAL = "expires_at must be RFC 3339 UTC of the form YYYY-MM-DDTHH:MM:SSZ, got `{}`"


@pytest.mark.parametrize("kwargs, message", [
    *[({"expires": bad}, EXPIRES_REFUSAL.format(bad)) for bad in (
        "", "never", "2026-06-01T00:00:00+00:00", "2026-06-01T00:00:00.5Z", "2026-02-29T00:00:00Z",
        "2026-06-01T24:00:00Z", "2026-06-01t00:00:00Z", "2026-06-01 00:00:00Z", "20260601T000000Z")],
    ({"scheme": "none", "blob": b"x"}, "context_blob: scheme none needs an empty blob"),
    ({"scheme": "customer", "blob": b""}, "context_blob: scheme customer needs a non-empty blob"),
    ({"scheme": "NONE", "blob": b""}, "context_blob: scheme customer needs a non-empty blob"),
    ({"scheme": "langgraph", "blob": b""}, "context_blob: scheme langgraph needs a non-empty blob"),
])
def test_suspend_refusals_write_nothing(root, kwargs, message):
    with pytest.raises(_core.OzraError) as err:
        suspend(root, **kwargs)
    assert err.value.args == (message,)
    assert not (root / "ozra-local-data" / "chains").exists()


@pytest.mark.parametrize("good", ["2024-02-29T23:59:59Z", "2000-02-29T00:00:00Z", "9999-12-31T23:59:59Z"])
def test_suspend_accepts_real_utc_instants(root, good):
    suspend(root, expires=good)
    assert chain(root)[0]["content"]["suspension"]["approval"]["expires_at"] == good


def test_suspend_input_and_argument_errors(root):
    with pytest.raises(_core.OzraCanonicalizeError, match=r"^parse ProcessInput: "):
        _core.process_suspend(b"{}", str(root), SESSION, "2d", EXPIRES, "deny", "none", b"")
    with pytest.raises(TypeError):
        _core.process_suspend(input_bytes(), str(root), SESSION, "2d", EXPIRES, "deny", "none", "")
    with pytest.raises(_core.OzraError):
        suspend(str(root) + "\0x")


def test_second_suspension_of_an_action_in_flight_is_refused(root):
    suspend(root)
    before = chain_bytes(root)
    with pytest.raises(_core.OzraError) as err:
        suspend(root)
    assert err.value.args == ('suspend: session chain would not verify: IllegalTransition { seq: 1, detail: '
                              '"a second `suspended` for an action spec already in flight" }',)
    assert chain_bytes(root) == before


def test_suspend_chains_after_the_last_link(root):
    first = suspend(root)
    second = suspend(root, input_bytes(fields={"cmd": "pwd"}))
    links = chain(root)
    assert [l["content"]["seq"] for l in links] == [0, 1]
    assert first["resume_token"] != second["resume_token"]
    link_hash = b3(b"ozra-rcpt-chain/v1\0" + len(SESSION).to_bytes(8, "little") + SESSION.encode()
                   + (8).to_bytes(8, "little") + (0).to_bytes(8, "little")
                   + (64).to_bytes(8, "little") + links[0]["content"]["action_hash"].encode())
    assert links[1]["content"]["prev_receipt_hash"] == link_hash


def test_suspend_with_passphrase_only_in_the_input_fails_at_the_identity_key(root, monkeypatch):
    os.remove(root / "ozra-local-data" / "identity.key")
    monkeypatch.setenv("OZRA_KEY_PASSPHRASE", "pw")
    _core.init_identity(str(root))
    monkeypatch.delenv("OZRA_KEY_PASSPHRASE")
    with pytest.raises(_core.OzraError, match=r"^load identity key from .*passphrase is required"):
        suspend(root, input_bytes(key_passphrase="pw"))
    assert chain_bytes(root) == b""  # as the session's lock made it: nothing chained


# ---- decisions and chain head ----

def test_append_decision_clones_the_last_link(root):
    suspend(root)
    _core.process_append_decision(str(root), SESSION, "escalated")
    _core.process_append_decision(str(root), SESSION, "approved", "looks fine", "2026-01-01T00:00:00Z")
    suspended, escalated, approved = chain(root)
    for link, decision, reason in ((escalated, "escalated", "approved in test"),
                                   (approved, "approved", "looks fine")):
        content = link["content"]
        assert verifies(link, DECISION_DOMAIN, DECISION_SEED)
        assert [e["key_id"] for e in link["signatures"]] == ["approver"]
        assert content["trust_level"] == "L1"
        assert "suspension" not in content
        assert content["approver_decision"]["decision"] == decision
        assert content["approver_decision"]["reason"] == reason
        assert content["approver_decision"]["approver_identity"] == public_key(DECISION_SEED)
        for kept in ("captured_at", "agent_identity", "action", "policy"):
            assert content[kept] == suspended["content"][kept]
    assert approved["content"]["approver_decision"]["decided_at"] == "2026-01-01T00:00:00Z"
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", escalated["content"]["approver_decision"]["decided_at"])
    assert [l["content"]["seq"] for l in (suspended, escalated, approved)] == [0, 1, 2]


@pytest.mark.parametrize("kind, decision", [("denied", "rejected"), ("expired", "rejected")])
def test_append_decision_terminal_kinds(root, kind, decision):
    suspend(root)
    _core.process_append_decision(str(root), SESSION, kind)
    assert chain(root)[-1]["content"]["approver_decision"]["decision"] == decision
    assert _core.process_read_chain_head(str(root), SESSION) == kind


def test_append_decision_error_order(root, monkeypatch):
    no_chain = f"no chain found for session {SESSION}; cannot append decision"
    os.remove(root / "ozra-local-data" / "decision.key")
    for kind in ("Approved", "approved"):
        with pytest.raises(_core.OzraError) as err:
            _core.process_append_decision(str(root), SESSION, kind)
        assert err.value.args == (no_chain,)
    assert not (root / "ozra-local-data" / "chains").exists()
    suspend(root)
    before = chain_bytes(root)
    with pytest.raises(_core.OzraError) as err:
        _core.process_append_decision(str(root), SESSION, "Approved")
    assert err.value.args == ("unknown decision kind Approved",)
    with pytest.raises(_core.OzraError, match=r"^no decision key at "):
        _core.process_append_decision(str(root), SESSION, "approved")
    assert chain_bytes(root) == before
    monkeypatch.setenv("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", "1")
    _core.process_append_decision(str(root), SESSION, "approved")


def test_chain_head(root):
    assert _core.process_read_chain_head(str(root), SESSION) is None
    assert not (root / "ozra-local-data" / "chains").exists()
    suspend(root)
    assert _core.process_read_chain_head(str(root), SESSION) == "suspended"
    assert _core.process_read_chain_head(str(root), "SESS-1") is None
    # A key-rotation link, as a hand-made line: the head is read, not verified.
    rotation = chain(root)[0]
    rotation["content"]["kind"] = "key_rotation"
    rotation["content"].pop("suspension")
    with open(chain_path(root), "ab") as f:
        f.write(json.dumps(rotation, separators=(",", ":")).encode() + b"\n")
    assert _core.process_read_chain_head(str(root), SESSION) == "keyrotation"


def test_chain_head_of_a_plain_action_and_of_an_unreadable_chain(root):
    os.makedirs(os.path.dirname(chain_path(root)))
    with open(chain_path(root), "wb") as f:
        f.write(b"\n  \n")
    assert _core.process_read_chain_head(str(root), SESSION) is None
    suspend(root, session="other")
    action = chain(root, "other")[0]
    del action["content"]["kind"]
    with open(chain_path(root), "wb") as f:
        f.write(json.dumps(action).encode() + b"\n")
    assert _core.process_read_chain_head(str(root), SESSION) == "action"
    with open(chain_path(root), "wb") as f:
        f.write(b"{}\n")
    with pytest.raises(_core.OzraError, match=r"^parse chain receipt: "):
        _core.process_read_chain_head(str(root), SESSION)


@pytest.mark.parametrize("call", [
    lambda r: _core.process_read_chain_head(r + "\0", SESSION),
    lambda r: _core.process_append_decision(r + "\0", SESSION, "approved"),
])
def test_nul_in_root_is_an_io_error(root, call):
    with pytest.raises(_core.OzraError, match="NUL"):
        call(str(root))


def test_decision_argument_types(root):
    with pytest.raises(TypeError):
        _core.process_append_decision(str(root), SESSION, None)
    with pytest.raises(TypeError):
        _core.process_read_chain_head(str(root), b"s")


def link_hash(content) -> str:
    session = content.get("session_id", "").encode()
    action_hash = content["action_hash"].encode()
    return b3(b"ozra-rcpt-chain/v1\0" + len(session).to_bytes(8, "little") + session + (8).to_bytes(8, "little")
              + content.get("seq", 0).to_bytes(8, "little") + len(action_hash).to_bytes(8, "little") + action_hash)


def _race_worker(root, worker, barrier):
    barrier.wait()
    for n in range(6):
        try:
            if worker == 0:
                suspend(root, input_bytes(fields={"cmd": f"w{n}"}), on_timeout="deny", expires="2020-01-01T00:00:00Z")
            elif worker == 1:
                _core.process_append_decision(str(root), SESSION, "escalated")
            elif worker == 2:
                suspend(root, input_bytes(fields={"cmd": f"v{n}"}))
            elif worker == 3:
                _core.process_sweep(str(root), SESSION, "2021-01-01T00:00:00Z")
            else:
                out = json.loads(_core.process(input_bytes(fields={"cmd": f"p{n}"}, session_id=SESSION), str(root)))
                assert out["status"] == "allowed", out
        except _core.OzraError as err:
            assert "would not verify" in str(err) or "nothing to sweep" in str(err), err


def test_racing_writers_keep_the_chain_linked(root):
    """Suspends, decisions, sweeps and process actions racing on one session."""
    import multiprocessing
    ctx = multiprocessing.get_context("fork")
    (root / "ozra.toml").write_text(
        "[[rule]]\nid = 'allow'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
        "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
    suspend(root, input_bytes(fields={"cmd": "first"}), expires="2020-01-01T00:00:00Z")
    barrier = ctx.Barrier(5)
    workers = [ctx.Process(target=_race_worker, args=(root, w, barrier)) for w in range(5)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(60)
        assert w.exitcode == 0
    links = chain(root)
    assert len(links) >= 19
    assert sum(1 for link in links if link["content"].get("kind", "action") == "action") == 6
    for i, link in enumerate(links):
        assert link["content"]["seq"] == i
        if i:
            assert link["content"]["prev_receipt_hash"] == link_hash(links[i - 1]["content"])
    assert verdict(root) == {"kind": "Valid", "length": len(links)}


def verdict(root, session=SESSION):
    with open(chain_path(root, session), "rb") as f:
        lines = [line for line in f.read().splitlines() if line.strip()]
    return _core.verify_session_chain(b"[" + b",".join(lines) + b"]")


def sign(content, domain: bytes, seed: bytes, key_id: str):
    """A receipt signed here, without our code: hash and signature over the canonical content."""
    content = dict(content)
    content.pop("action_hash", None)
    canonical = rfc8785.dumps(content)
    signature = nacl.signing.SigningKey(seed).sign(domain + canonical).signature
    content["action_hash"] = b3(canonical)
    return {"alg": "ozra-action/v2+ed25519", "content": content,
            "signatures": [{"algorithm": "Ed25519", "key_id": key_id, "public_key": public_key(seed),
                            "signature": base64.b64encode(signature).decode()}]}


def cursor_path(root, session=SESSION):
    return chain_path(root, session)[:-len("l")]


def append_line(root, receipt, session=SESSION):
    """Appends a link made here and moves the session's cursor to it, as a writer of ours does."""
    with open(chain_path(root, session), "ab") as f:
        f.write(json.dumps(receipt, separators=(",", ":"), ensure_ascii=False).encode() + b"\n")
    content = receipt["content"]
    with open(cursor_path(root, session), "w") as f:
        json.dump({"session_id": session, "last_seq": content["seq"], "last_hash": link_hash(content)}, f)


def decision_after(last, kind, seed, decision="approved"):
    content = json.loads(json.dumps(last["content"]))
    content.pop("suspension", None)
    content.update(kind=kind, trust_level="L1", seq=last["content"]["seq"] + 1,
                   prev_receipt_hash=link_hash(last["content"]),
                   approver_decision={"decision": decision, "approver_identity": public_key(seed), "reason": "r",
                                      "decided_at": "2026-01-01T00:00:00Z"})
    return sign(content, DECISION_DOMAIN, seed, "approver")


def resume(root, token, blob=b"", action=None, session=SESSION):
    raw = _core.process_resume(action or input_bytes(), str(root), session, token, blob)
    answer = json.loads(raw)
    assert raw == json.dumps(answer, separators=(",", ":"), ensure_ascii=False).encode()
    return answer


def marker_path(root, session, spec):
    framed = len(session).to_bytes(8, "little") + session.encode() + len(spec).to_bytes(8, "little") + spec.encode()
    return os.path.join(str(root), "ozra-local-data", "claims", b3(framed) + ".claim")


# ---- resume ----

def test_resume_fires_once_with_its_marker_and_completed_link(root):
    result = suspend(root, scheme="customer", blob=b"ctx")
    _core.process_append_decision(str(root), SESSION, "approved")
    raw = _core.process_resume(input_bytes(clock_override="2026-03-04T05:06:07Z"), str(root), SESSION,
                               result["resume_token"], b"ctx")
    assert raw == b'{"decision":"fire","committed":true}'
    with open(marker_path(root, SESSION, result["action_spec"]), "rb") as f:
        marker = f.read()
    assert marker.endswith(b"}\n") and marker.count(b"\n") == 1
    fields = json.loads(marker)
    assert list(fields) == ["session_id", "action_hash", "holder", "fired_at", "note"]
    assert fields["session_id"] == SESSION and fields["action_hash"] == result["action_spec"]
    assert fields["holder"] == f"ozra-py@{os.getpid()}"
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", fields["fired_at"])
    assert fields["note"] == "LOCAL exactly-once fire claim; NOT a chained receipt"
    assert marker == json.dumps(fields, separators=(",", ":")).encode() + b"\n"
    completed = chain(root)[-1]
    content = completed["content"]
    assert content["kind"] == "completed" and content["seq"] == 2
    assert content["policy"] == {"rule_id": "", "rule_display": "", "matched_conditions": [],
                                 "decision_path": "require_approval"}
    assert content["captured_at"] == "2026-03-04T05:06:07Z"
    assert content["agent_identity"] == public_key(IDENTITY_SEED)
    assert [e["key_id"] for e in completed["signatures"]] == ["operator"]
    assert verifies(completed, ACTION_DOMAIN, IDENTITY_SEED)
    for absent in ("suspension", "approver_decision", "redaction", "metrics"):
        assert absent not in content
    assert verdict(root) == {"kind": "Valid", "length": 3}
    assert resume(root, result["resume_token"], b"ctx") == {"decision": "replay", "committed": False}


def test_the_lifecycle_calls_write_links_and_no_audit_line_nor_ticket(root):
    (root / "ozra.toml").write_text("[[rule]]\nid = 'tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
                                    "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
    assert json.loads(_core.process(input_bytes(session_id="fast"), str(root)))["status"] == "allowed"
    data = root / "ozra-local-data"
    audited = (data / "audit.jsonl").read_bytes()
    assert audited.count(b"\n") == 1
    parked = suspend(root)
    _core.process_append_decision(str(root), SESSION, "approved")
    assert resume(root, parked["resume_token"])["decision"] == "fire"
    suspend(root, session="swept")
    assert _core.process_sweep(str(root), "swept", EXPIRES) == {"outcome": "appended", "kind": "expired"}
    assert [link["content"]["kind"] for link in chain(root)] == ["suspended", "approved", "completed"]
    assert [link["content"]["kind"] for link in chain(root, "swept")] == ["suspended", "expired"]
    assert (data / "audit.jsonl").read_bytes() == audited and not (data / "approvals.jsonl").exists()


def test_resume_captured_at_defaults_to_the_fire_time(root):
    token = suspend(root)["resume_token"]
    _core.process_append_decision(str(root), SESSION, "approved")
    assert resume(root, token)["decision"] == "fire"
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", chain(root)[-1]["content"]["captured_at"])


CONTEXT_LOST = "residency check failed: context lost (fail closed, terminal denied:context_lost): "


@pytest.mark.parametrize("decisions, scheme, stored_blob, token, blob, action, expected", [
    ([], "none", b"", None, b"", None, {"decision": "pending", "committed": False}),
    (["escalated"], "none", b"", None, b"", None, {"decision": "pending", "committed": False}),
    (["denied"], "none", b"", None, b"", None, {"decision": "terminal", "committed": False, "kind": "denied"}),
    (["expired"], "none", b"", None, b"", None, {"decision": "terminal", "committed": False, "kind": "expired"}),
    (["escalated", "denied"], "none", b"", None, b"", None,
     {"decision": "terminal", "committed": False, "kind": "denied"}),
    (["denied"], "none", b"", "rt_" + "0" * 32, b"", None, {
        "decision": "refused", "committed": False,
        "reason": "resume token does not match the suspension's resume_token_hash"}),
    (["approved"], "none", b"", None, b"x", None, {
        "decision": "refused", "committed": False,
        "reason": CONTEXT_LOST + "scheme=none but a non-empty context blob was presented"}),
    (["approved"], "customer", b"ctx", None, b"", None, {
        "decision": "refused", "committed": False, "reason": CONTEXT_LOST + "rehydrate returned no blob (context gone)"}),
    (["approved"], "langgraph", b"ctx", None, b"other", None, {
        "decision": "refused", "committed": False,
        "reason": CONTEXT_LOST + f"rehydrated blob hash {b3(b'other')} != signed context_ref.hash {b3(b'ctx')}"}),
    (["approved"], "none", b"", None, b"", input_bytes(account="other"), {
        "decision": "refused", "committed": False, "reason": "no suspended receipt for this action spec in the chain"}),
    (["approved"], "none", b"", None, b"", input_bytes(verb="delete"), {
        "decision": "refused", "committed": False, "reason": "no suspended receipt for this action spec in the chain"}),
])
def test_resume_states(root, decisions, scheme, stored_blob, token, blob, action, expected):
    result = suspend(root, scheme=scheme, blob=stored_blob)
    for kind in decisions:
        _core.process_append_decision(str(root), SESSION, kind)
    before = chain_bytes(root)
    assert resume(root, token or result["resume_token"], blob, action) == expected
    assert list(resume(root, token or result["resume_token"], blob, action)) == list(expected)
    assert chain_bytes(root) == before
    assert not (root / "ozra-local-data" / "claims").exists()


def test_resume_wrong_token_is_refused_even_after_completion(root):
    token = suspend(root)["resume_token"]
    _core.process_append_decision(str(root), SESSION, "approved")
    assert resume(root, token)["decision"] == "fire"
    assert resume(root, token[:-1] + "x")["reason"] == "resume token does not match the suspension's resume_token_hash"


def test_resume_marker_without_completed_is_uncertain(root):
    result = suspend(root)
    _core.process_append_decision(str(root), SESSION, "approved")
    path = marker_path(root, SESSION, result["action_spec"])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").close()
    assert resume(root, result["resume_token"]) == {"decision": "uncertain", "committed": False}
    assert len(chain(root)) == 2


def test_resume_without_chain(root):
    raw = _core.process_resume(input_bytes(), str(root), SESSION, "rt_x", b"")
    assert raw == b'{"decision":"refused","committed":false,"reason":"no chain found for session"}'
    assert not (root / "ozra-local-data" / "chains").exists()


def test_resume_refuses_a_forged_approval_and_accepts_the_decision_key(root, monkeypatch):
    token = suspend(root)["resume_token"]
    forged = decision_after(chain(root)[-1], "approved", bytes([3]) * 32)
    before = chain_bytes(root)
    append_line(root, forged)
    assert verdict(root)["kind"] == "Valid"  # the chain rules do not ask who decided
    assert resume(root, token) == {"decision": "refused", "committed": False,
                                   "reason": "approval is not signed by the project's decision key"}
    with open(chain_path(root), "wb") as f:
        f.write(before)
    append_line(root, decision_after(chain(root)[-1], "approved", DECISION_SEED))
    os.remove(root / "ozra-local-data" / "decision.key")
    with pytest.raises(_core.OzraError, match=r"^no decision key at "):
        resume(root, token)
    (root / "ozra-local-data" / "decision.key").write_bytes(DECISION_SEED)
    assert resume(root, token)["decision"] == "fire"


def test_resume_refuses_a_chain_that_does_not_verify(root):
    token = suspend(root)["resume_token"]
    _core.process_append_decision(str(root), SESSION, "approved")
    links = chain(root)
    links[0]["content"]["captured_at"] = "1999-01-01T00:00:00Z"
    with open(chain_path(root), "wb") as f:
        f.write(b"".join(json.dumps(l, separators=(",", ":")).encode() + b"\n" for l in links))
    answer = resume(root, token)
    assert answer["decision"] == "refused"
    assert answer["reason"].startswith("session chain did not verify: ContentTamper { seq: 0, ")


def test_resume_with_unavailable_identity_key_raises_and_claims_nothing(root):
    result = suspend(root)
    _core.process_append_decision(str(root), SESSION, "approved")
    key = root / "ozra-local-data" / "identity.key"
    key.write_bytes(b"short")
    with pytest.raises(_core.OzraError, match=r"^load identity key from "):
        resume(root, result["resume_token"])
    assert not os.path.exists(marker_path(root, SESSION, result["action_spec"]))
    key.write_bytes(IDENTITY_SEED)
    assert resume(root, result["resume_token"])["decision"] == "fire"


def test_resume_bad_input(root):
    with pytest.raises(_core.OzraCanonicalizeError, match=r"^parse ProcessInput: "):
        _core.process_resume(b"[", str(root), SESSION, "rt_x", b"")
    with pytest.raises(TypeError):
        _core.process_resume(input_bytes(), str(root), SESSION, None, b"")
    with pytest.raises(_core.OzraError, match="NUL"):
        _core.process_resume(input_bytes(), str(root) + "\0", SESSION, "rt_x", b"")


def _resume_worker(root, token, barrier, results):
    barrier.wait()
    results.put(resume(root, token)["decision"])


def test_racing_resumers_fire_exactly_once(root):
    import multiprocessing
    ctx = multiprocessing.get_context("fork")
    token = suspend(root)["resume_token"]
    _core.process_append_decision(str(root), SESSION, "approved")
    barrier, results = ctx.Barrier(16), ctx.Queue()
    workers = [ctx.Process(target=_resume_worker, args=(root, token, barrier, results)) for _ in range(16)]
    for w in workers:
        w.start()
    answers = sorted(results.get(timeout=60) for _ in workers)
    for w in workers:
        w.join(60)
    assert answers == ["fire"] + ["replay"] * 15
    assert [l["content"]["kind"] for l in chain(root)] == ["suspended", "approved", "completed"]
    assert verdict(root)["kind"] == "Valid"


# ---- sweep ----

def stub_literals(typed_dict, member):
    """The texts the package's stub allows for one member of one of its TypedDicts."""
    tree = ast.parse((importlib.resources.files("ozra") / "_core.pyi").read_text())
    (cls,) = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == typed_dict]
    (annotation,) = [n.annotation for n in cls.body if isinstance(n, ast.AnnAssign) and n.target.id == member]
    return {n.value for n in ast.walk(annotation) if isinstance(n, ast.Constant) and isinstance(n.value, str)}


def sweep(root, now, **kwargs):
    result = _core.process_sweep(str(root), SESSION, now, **kwargs)
    # Every answer is one the stub allows, so that a type checker's narrowing holds.
    for member in ("outcome", "kind", "existing"):
        if member in result:
            assert result[member] in stub_literals("_SweepOutcome", member), result
    return result


def test_sweep_deny_timeline(root):
    suspend(root)
    assert sweep(root, "2026-05-31T23:59:59Z") == {"outcome": "not_yet_due"}
    assert sweep(root, EXPIRES) == {"outcome": "appended", "kind": "expired"}
    expired = chain(root)[-1]["content"]
    assert expired["seq"] == 1 and expired["kind"] == "expired"
    assert expired["approver_decision"] == {"decision": "rejected", "approver_identity": public_key(DECISION_SEED),
                                            "reason": "timeout", "decided_at": EXPIRES}
    assert verifies(chain(root)[-1], DECISION_DOMAIN, DECISION_SEED)
    result = sweep(root, "2030-01-01T00:00:00Z", reason="late")
    assert list(result.items()) == [("outcome", "already_terminal"), ("existing", "expired")]
    assert verdict(root) == {"kind": "Valid", "length": 2}


@pytest.mark.parametrize("decision, existing", [("denied", "denied"), ("approved", "approved")])
def test_sweep_of_a_decided_action_appends_nothing(root, decision, existing):
    suspend(root)
    _core.process_append_decision(str(root), SESSION, decision)
    before = chain_bytes(root)
    assert sweep(root, "2030-01-01T00:00:00Z") == {"outcome": "already_terminal", "existing": existing}
    assert chain_bytes(root) == before


def test_sweep_of_a_fired_action_is_already_terminal(root):
    token = suspend(root)["resume_token"]
    _core.process_append_decision(str(root), SESSION, "approved")
    resume(root, token)
    assert sweep(root, "2030-01-01T00:00:00Z") == {"outcome": "already_terminal", "existing": "completed"}


def test_sweep_auto_approve_never_fires(root):
    suspend(root, on_timeout="auto_approve")
    assert sweep(root, "2026-01-01T00:00:00Z") == {"outcome": "not_yet_due"}
    assert sweep(root, EXPIRES) == {
        "outcome": "auto_approve_refused",
        "detail": "auto_approve requires the explicit loud opt-in; refusing to fire unattended"}
    assert sweep(root, EXPIRES, unattended_consent=True) == {
        "outcome": "auto_approve_refused",
        "detail": "auto_approve requires a TSA time anchor proving the deadline passed; none supplied"}
    assert len(chain(root)) == 1


def test_sweep_escalation_from_a_hand_signed_suspension(root):
    suspend(root, on_timeout="escalate")
    assert sweep(root, "2026-01-01T00:00:00Z") == {"outcome": "not_yet_due"}  # no escalation terms
    link = chain(root)[0]
    link["content"]["suspension"]["approval"]["escalation"] = {"after": "1h", "to": ["ops"]}
    with open(chain_path(root), "wb") as f:
        f.write(b"")
    append_line(root, sign(link["content"], SUSPEND_DOMAIN, IDENTITY_SEED, "operator"))
    assert sweep(root, "2026-01-01T00:00:00Z") == {"outcome": "appended", "kind": "escalated"}
    assert sweep(root, "2026-01-02T00:00:00Z") == {"outcome": "appended", "kind": "escalated"}
    assert sweep(root, EXPIRES) == {"outcome": "appended", "kind": "expired"}
    links = chain(root)
    assert [l["content"]["kind"] for l in links] == ["suspended", "escalated", "escalated", "expired"]
    assert [l["content"]["approver_decision"]["decision"] for l in links[1:]] == ["escalated", "escalated", "rejected"]
    assert verdict(root) == {"kind": "Valid", "length": 4}


def test_sweep_decides_the_first_open_suspension_after_other_links(root):
    first = suspend(root, expires="2027-01-01T00:00:00Z")
    _core.process_append_decision(str(root), SESSION, "denied")
    second = suspend(root, input_bytes(fields={"cmd": "rm"}))
    suspend(root, input_bytes(fields={"cmd": "cp"}), expires="2099-01-01T00:00:00Z")
    assert sweep(root, EXPIRES) == {"outcome": "appended", "kind": "expired"}
    expired = chain(root)[-1]["content"]
    assert expired["action"]["fields"] == {"cmd": "rm"}
    assert expired["seq"] == 4
    assert verdict(root) == {"kind": "Valid", "length": 5}
    assert first["action_spec"] != second["action_spec"]


def test_sweep_errors(root, monkeypatch):
    os.remove(root / "ozra-local-data" / "decision.key")
    assert sweep(root, "x") == {"outcome": "error", "detail": f"no chain found for session {SESSION}"}
    assert not (root / "ozra-local-data" / "chains").exists()
    suspend(root)
    with pytest.raises(_core.OzraError, match=r"^no decision key at "):
        sweep(root, EXPIRES)
    (root / "ozra-local-data" / "decision.key").write_bytes(DECISION_SEED)
    with pytest.raises(_core.OzraError) as err:
        sweep(root, "2026-06-01T00:00:00.000Z")
    assert err.value.args == ("sweep: now must be RFC 3339 UTC of the form YYYY-MM-DDTHH:MM:SSZ, "
                              "got `2026-06-01T00:00:00.000Z`",)
    with pytest.raises(TypeError):
        sweep(root, EXPIRES, reason=None)
    with pytest.raises(TypeError):
        sweep(root, EXPIRES, unattended_consent=None)
    links = chain(root)
    links[0]["signatures"][0]["signature"] = links[0]["signatures"][0]["signature"][::-1]
    with open(chain_path(root), "wb") as f:
        f.write(json.dumps(links[0]).encode() + b"\n")
    with pytest.raises(_core.OzraError, match=r"^sweep: session chain did not verify: ContentTamper \{ seq: 0, "):
        sweep(root, EXPIRES)


def test_sweep_without_a_suspension(root):
    suspend(root)
    link = chain(root)[0]
    link["content"]["kind"] = "action"
    link["content"].pop("suspension")
    with open(chain_path(root), "wb") as f:
        f.write(b"")
    append_line(root, sign(link["content"], ACTION_DOMAIN, IDENTITY_SEED, "operator"))
    with pytest.raises(_core.OzraError) as err:
        sweep(root, EXPIRES)
    assert err.value.args == ("sweep: no suspended receipt in the chain; nothing to sweep",)


# ---- a decision key that is the operator's own ----

def operator_key_refusal(root, seed):
    return (f"load decision key: the decision key is the operator's own key `{public_key(seed)}`, and the operator "
            f"may not decide on its own actions: give {root}/ozra-local-data/decision.key a seed of its own")


def session_files(root):
    """The chain, its cursor and every claim marker."""
    claims = root / "ozra-local-data" / "claims"
    with open(cursor_path(root), "rb") as f:
        return chain_bytes(root), f.read(), sorted(os.listdir(claims)) if claims.exists() else []


def test_a_decision_key_that_is_the_operator_key_decides_nothing(root):
    # decision.key holds the operator's own seed: parking still works (it signs with the
    # operator key alone), but no writer signs a decision with it or fires on one.
    (root / "ozra-local-data" / "decision.key").write_bytes(IDENTITY_SEED)
    result = suspend(root)
    parked = session_files(root)
    for decide in (lambda: _core.process_append_decision(str(root), SESSION, "approved"),
                   lambda: _core.process_sweep(str(root), SESSION, EXPIRES)):
        with pytest.raises(_core.OzraError) as refused:
            decide()
        assert refused.value.args == (operator_key_refusal(root, IDENTITY_SEED),)
        assert session_files(root) == parked
    # Nothing to sign before the deadline, and nothing approved: the answers are as before.
    assert _core.process_sweep(str(root), SESSION, "2026-05-31T23:59:59Z") == {"outcome": "not_yet_due"}
    assert resume(root, result["resume_token"]) == {"decision": "pending", "committed": False}

    # An approval the operator signed itself, already in the chain, does not fire.
    append_line(root, decision_after(chain(root)[-1], "approved", IDENTITY_SEED))
    approved = session_files(root)
    with pytest.raises(_core.OzraError) as refused:
        resume(root, result["resume_token"])
    assert refused.value.args == (operator_key_refusal(root, IDENTITY_SEED),)
    assert session_files(root) == approved


def test_an_operator_key_that_is_the_decision_key_fires_nothing(root):
    # Approved by the decision key, then identity.key replaced by the decision key's seed: the
    # completed link would be signed by the key that approved.
    result = suspend(root)
    _core.process_append_decision(str(root), SESSION, "approved")
    (root / "ozra-local-data" / "identity.key").write_bytes(DECISION_SEED)
    approved = session_files(root)
    with pytest.raises(_core.OzraError) as refused:
        resume(root, result["resume_token"])
    assert refused.value.args == (operator_key_refusal(root, DECISION_SEED),)
    assert session_files(root) == approved
    (root / "ozra-local-data" / "identity.key").write_bytes(IDENTITY_SEED)
    assert resume(root, result["resume_token"]) == {"decision": "fire", "committed": True}


# ---- the operator keys of a session, and a resume that holds only the decision public key ----

ROTATED_SEED = bytes([11]) * 32  # the key a host's producer key rotation hands the operator's role on to


def chain_index_path(root, session=SESSION):
    return chain_path(root, session)[:-len(".jsonl")] + ".index.json"


def rotation_after(last, outgoing: bytes, incoming: bytes):
    """A producer key rotation signed by the retiring key, as a host appends one (no writer of the
    module does): chained after `last`, whose action it carries."""
    content = json.loads(json.dumps(last["content"]))
    for member in ("suspension", "approver_decision"):
        content.pop(member, None)
    content.update(kind="key_rotation", trust_level="L0", seq=last["content"]["seq"] + 1,
                   prev_receipt_hash=link_hash(last["content"]),
                   key_rotation={"role": "producer", "outgoing_public_key": public_key(outgoing),
                                 "incoming_public_key": public_key(incoming)})
    return sign(content, ACTION_DOMAIN, outgoing, "operator")


def rotate_operator(root):
    """OP hands the operator's role on to the rotated key, in the chain and in identity.key."""
    append_line(root, rotation_after(chain(root)[-1], IDENTITY_SEED, ROTATED_SEED))
    (root / "ozra-local-data" / "identity.key").write_bytes(ROTATED_SEED)


def parked_then_rotated(root):
    token = suspend(root)["resume_token"]
    rotate_operator(root)
    return token


def rotated_then_parked(root):
    (root / "ozra.toml").write_text("[[rule]]\nid = 'allow'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
                                    "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
    first = json.loads(_core.process(input_bytes(session_id=SESSION, fields={"cmd": "pwd"}), str(root)))
    assert first["status"] == "allowed"
    rotate_operator(root)
    return suspend(root)["resume_token"]


def approved_by_hand(root, seed):
    """The decision a writer would refuse, appended as a host could."""
    append_line(root, decision_after(chain(root)[-1], "approved", seed))


WRITERS = {
    "decision": lambda root, token: _core.process_append_decision(str(root), SESSION, "approved"),
    "sweep": lambda root, token: _core.process_sweep(str(root), SESSION, EXPIRES),
    "resume": lambda root, token: resume(root, token),
}


def refused_writing_nothing(root, writer, token, decider, text=None):
    """The writer refuses the key the operator held (decision.key holds `decider`), or refuses
    with `text` when given, and no file of the project changes: the chains, their cursors, the
    claims, the queue, the audit log."""
    before = project_files(root)
    with pytest.raises(_core.OzraError) as refused:
        WRITERS[writer](root, token)
    assert refused.value.args == (text or operator_key_refusal(root, decider),)
    assert project_files(root) == before


def goes_through_with_a_seed_of_its_own(root, writer, token):
    """The writer refused a key the operator held; with decision.key a seed of its own it
    appends its link, and a resume fires on the approval that seed signed in place of the
    operator's."""
    (root / "ozra-local-data" / "decision.key").write_bytes(DECISION_SEED)
    links = chain_bytes(root).splitlines(keepends=True)
    if writer == "resume":
        with open(chain_path(root), "wb") as f:
            f.write(b"".join(links[:-1]))
        append_line(root, decision_after(json.loads(links[-2]), "approved", DECISION_SEED))
        assert resume(root, token) == {"decision": "fire", "committed": True}
    else:
        WRITERS[writer](root, token)
        assert len(chain(root)) == len(links) + 1


@pytest.mark.parametrize("writer", list(WRITERS))
@pytest.mark.parametrize("decider", [IDENTITY_SEED, ROTATED_SEED], ids=["the retired root", "the key in force"])
@pytest.mark.parametrize("shape", [parked_then_rotated, rotated_then_parked],
                         ids=["parked, then rotated", "rotated, then parked"])
def test_every_writer_refuses_every_operator_key_of_the_session(root, shape, decider, writer):
    # The chain shows OP and the key it was rotated to in the operator's role, whichever parked
    # the action and whichever identity.key holds now: neither may decide, nor fire on a decision.
    token = shape(root)
    assert verdict(root) == {"kind": "Valid", "length": len(chain(root))}
    (root / "ozra-local-data" / "decision.key").write_bytes(decider)
    if writer == "resume":
        approved_by_hand(root, decider)
    refused_writing_nothing(root, writer, token, decider)
    # With a seed of its own the same call goes through.
    goes_through_with_a_seed_of_its_own(root, writer, token)
    # The chain index the writer left names both keys, so that the next writer knows them unread.
    check_index(root, SESSION)
    assert read_index(pathlib.Path(chain_index_path(root)))[2] == [public_key(IDENTITY_SEED), public_key(ROTATED_SEED)]


OTHER = "sess-A"  # another session of the project, where the operator's key is rotated by hand


def project_files(root):
    """Every file of the project's data but the accelerators (the chain indexes and the
    project's operator keys kept beside them), which a read may rewrite."""
    data = root / "ozra-local-data"
    return {str(path.relative_to(data)): path.read_bytes() for path in sorted(data.rglob("*"))
            if path.is_file() and not path.name.endswith(".index.json")}


def rotated_elsewhere(root):
    """Session A, begun by suspend, hands the operator's role from OP to P2 by hand; session B
    (SESSION) was parked by OP."""
    token = suspend(root)["resume_token"]
    suspend(root, session=OTHER)
    append_line(root, rotation_after(chain(root, OTHER)[-1], IDENTITY_SEED, ROTATED_SEED), session=OTHER)
    return token


def identity_and_decision_p2(root):
    """The identity key moved to P2 as well (P2 is the project's identity key and the key of A's
    rotation), and decision.key the same seed."""
    token = rotated_elsewhere(root)
    (root / "ozra-local-data" / "identity.key").write_bytes(ROTATED_SEED)
    return token


def decision_p2_only(root):
    """identity.key left at OP; P2 is the operator's in session A alone."""
    return rotated_elsewhere(root)


def identity_p2_unused(root):
    """P2 is the project's identity key, not yet shown by any chain."""
    token = suspend(root)["resume_token"]
    (root / "ozra-local-data" / "identity.key").write_bytes(ROTATED_SEED)
    return token


@pytest.mark.parametrize("writer", list(WRITERS))
@pytest.mark.parametrize("shape", [identity_and_decision_p2, decision_p2_only, identity_p2_unused],
                         ids=["identity and decision key P2, rotated to in session A",
                              "decision key P2, rotated to in session A", "identity key P2, in no chain yet"])
def test_every_writer_refuses_a_key_the_operator_holds_anywhere_in_the_project(root, shape, writer):
    # The decision is in session B; the key that signs it, or the approval a resume fires on,
    # is the operator's in another session or is the project's identity key.
    token = shape(root)
    (root / "ozra-local-data" / "decision.key").write_bytes(ROTATED_SEED)
    if writer == "resume":
        if shape is identity_p2_unused:
            pytest.skip("a resume signs with the identity key: the action a key approved and fires on is that key")
        approved_by_hand(root, ROTATED_SEED)
    refused_writing_nothing(root, writer, token, ROTATED_SEED)
    # A seed of its own decides, and what it approves fires.
    goes_through_with_a_seed_of_its_own(root, writer, token)


def test_the_operator_keys_of_the_project_follow_its_chains(root):
    # What was read of each chain is kept, and a chain that grows is read again: a rotation
    # appended by hand after a decision was checked is found by the next one.
    suspend(root)
    suspend(root, session=OTHER)
    (root / "ozra-local-data" / "decision.key").write_bytes(ROTATED_SEED)
    _core.process_append_decision(str(root), SESSION, "denied")
    kept = root / "ozra-local-data" / "chains" / "operator-keys.index.json"
    assert sorted(json.loads(kept.read_bytes())["keys"]) == [public_key(IDENTITY_SEED)]
    suspend(root, input_bytes(fields={"cmd": "pwd"}))
    append_line(root, rotation_after(chain(root, OTHER)[-1], IDENTITY_SEED, ROTATED_SEED), session=OTHER)
    with pytest.raises(_core.OzraError) as refused:
        _core.process_append_decision(str(root), SESSION, "denied")
    assert refused.value.args == (operator_key_refusal(root, ROTATED_SEED),)
    # The kept file is only an accelerator: damaged or gone, it is read again from the chains.
    for damaged in (b"{}", None):
        if damaged is None:
            kept.unlink()
        else:
            kept.write_bytes(damaged)
        with pytest.raises(_core.OzraError):
            _core.process_append_decision(str(root), SESSION, "denied")


CARRIED = "sess-E"  # a session carried into the project from another folder


def chains_folder(root):
    return root / "ozra-local-data" / "chains"


def carried_in(lock_file, locks):
    """Session E's chain, begun by OP and rotated to P2 by hand in another folder of the project,
    copied into this one with its cursor (and its lock file), as a restored backup holds them;
    then `locks` calls lock E. B (SESSION) was parked by OP before."""
    def shape(root):
        token = suspend(root)["resume_token"]
        elsewhere = keyed_project(root / "elsewhere")
        suspend(elsewhere, session=CARRIED)
        append_line(elsewhere, rotation_after(chain(elsewhere, CARRIED)[-1], IDENTITY_SEED, ROTATED_SEED),
                    session=CARRIED)
        for name in [chain_path, cursor_path] + ([lock_path] if lock_file else []):
            shutil.copy(name(elsewhere, CARRIED), chains_folder(root))
        for _ in range(locks):
            assert _core.process_sweep(str(root), CARRIED, "2026-05-31T00:00:00Z") == {"outcome": "not_yet_due"}
        return token
    return shape


def lock_path(root, session=SESSION):
    return chain_path(root, session)[:-len("jsonl")] + "lock"


def recorded_before(damage):
    """A (OTHER) rotated to P2 by hand, B parked by OP, and chains/sessions.index as an earlier
    version of the module wrote it (one session's hex a line), damaged: `damage` takes B's and A's
    lines and gives the file's bytes."""
    def shape(root):
        token = rotated_elsewhere(root)
        (chains_folder(root) / "sessions.index").write_bytes(damage([b3(SESSION.encode()), b3(OTHER.encode())]))
        return token
    return shape


def kept_then(change):
    """A rotated to P2 by hand after a check (a decision in session K) kept what it read of A, OP's
    key alone; then chains/operator-keys.index.json changed by `change`. B parked by OP."""
    def shape(root):
        token = suspend(root)["resume_token"]
        suspend(root, session=OTHER)
        suspend(root, session="sess-K")
        _core.process_append_decision(str(root), "sess-K", "denied")
        append_line(root, rotation_after(chain(root, OTHER)[-1], IDENTITY_SEED, ROTATED_SEED), session=OTHER)
        change(chains_folder(root) / "operator-keys.index.json")
        return token
    return shape


def backup_path(root):
    return root / "sess-A.backup"


def rotation_cut_short(read_before, then=lambda root: None, damage=lambda line: line[:200] + b"\n"):
    """A rotated to P2 by hand (a backup of its chain taken), read by a check (a decision in
    session K) or not, then its rotation's line damaged by `damage` (by default cut to its first
    200 bytes, its line feed kept), which no longer reads; then `then`."""
    def shape(root):
        token = rotated_elsewhere(root)
        shutil.copy(chain_path(root, OTHER), backup_path(root))
        suspend(root, session="sess-K")
        if read_before:
            _core.process_append_decision(str(root), "sess-K", "denied")
        lines = chain_bytes(root, OTHER).splitlines(keepends=True)
        with open(chain_path(root, OTHER), "wb") as f:
            f.write(b"".join(lines[:-1]) + damage(lines[-1]))
        then(root)
        return token
    return shape


def torn_then_cut_short(root):
    """A rotated to P2 by hand (a backup of its chain taken), its rotation's line torn (its first
    300 bytes, no line feed: no line yet) when a check (a decision in session K) read it; then
    in its place that line's first 200 bytes and a line feed, which do not read: the check read
    A to past that line's end, but never read it."""
    token = rotated_elsewhere(root)
    shutil.copy(chain_path(root, OTHER), backup_path(root))
    lines = chain_bytes(root, OTHER).splitlines(keepends=True)
    pathlib.Path(chain_path(root, OTHER)).write_bytes(b"".join(lines[:-1]) + lines[-1][:300])
    suspend(root, session="sess-K")
    _core.process_append_decision(str(root), "sess-K", "denied")
    pathlib.Path(chain_path(root, OTHER)).write_bytes(b"".join(lines[:-1]) + lines[-1][:200] + b"\n")
    return token


def damaged_in_place_then_grown(then=lambda root: None):
    """A rotated to P2 by hand, read by a check (a decision in session K), then `then`; then its
    first line damaged in place (its first byte, so that it no longer reads, its length kept)
    and a link appended after its rotation: the check reads A again, a line it took in does not
    read, and A still ends with the bytes that check read."""
    def shape(root):
        token = rotated_elsewhere(root)
        shutil.copy(chain_path(root, OTHER), backup_path(root))
        suspend(root, session="sess-K")
        _core.process_append_decision(str(root), "sess-K", "denied")
        then(root)
        append_line(root, decision_after(chain(root, OTHER)[-1], "denied", DECISION_SEED), session=OTHER)
        text = chain_bytes(root, OTHER)
        pathlib.Path(chain_path(root, OTHER)).write_bytes(b"[" + text[1:])
        return token
    return shape


def kept_as_the_version_before(root):
    """The kept operator keys rewritten as the version before this one wrote them (its form,
    which kept no final bytes), its digest holding."""
    kept_path = chains_folder(root) / "operator-keys.index.json"
    kept = json.loads(kept_path.read_bytes())
    for member in ("tail_starts", "tail_digests", "changes", "digest"):
        del kept[member]
    kept_path.write_bytes(planted_kept(b"ozra-operator-keys/v3\0", json.dumps(kept, separators=(",", ":")).encode()[1:-1]))


P2_CLOCK = "2026-01-01T00:00:00Z"  # the instant of P2's links, so that a link sent again is as long


def p2_parks(root, action):
    """P2 is the operator's key for one suspension in A, written by the module; then the
    project's identity key is OP's again, so that only A shows P2."""
    (root / "ozra-local-data" / "identity.key").write_bytes(ROTATED_SEED)
    suspend(root, action, session=OTHER)
    (root / "ozra-local-data" / "identity.key").write_bytes(IDENTITY_SEED)


def checked_by_k(root):
    """A check of every chain (a decision in session K), which keeps what it read."""
    suspend(root, session="sess-K")
    _core.process_append_decision(str(root), "sess-K", "denied")


def torn_then_replaced_at_its_length(root, aged=False):
    """A parked by OP, then torn (a crash while a longer line was written) when a check read it
    (`aged`: A unchanged for a few seconds by then); the operator key changed to P2, whose next
    append in A cuts the torn piece and writes a line of exactly its length: A has the length
    the check kept, with P2's line."""
    token = suspend(root)["resume_token"]
    suspend(root, session=OTHER)
    action = input_bytes(fields={"cmd": "pwd"}, clock_override=P2_CLOCK)
    elsewhere = root / "copy"  # the line P2's append writes, learnt on a copy of the project
    shutil.copytree(root / "ozra-local-data", elsewhere / "ozra-local-data")
    p2_parks(elsewhere, action)
    line = chain_bytes(elsewhere, OTHER).splitlines(keepends=True)[-1]
    parked = chain_bytes(root, OTHER)
    pathlib.Path(chain_path(root, OTHER)).write_bytes(parked + (parked[:-1] * 2)[:len(line)])
    if aged:
        time.sleep(3.5)
    checked_by_k(root)
    p2_parks(root, action)
    assert len(chain_bytes(root, OTHER)) == len(parked) + len(line)
    assert chain(root, OTHER)[-1]["signatures"][0]["public_key"] == public_key(ROTATED_SEED)
    return token


def put_back_and_sent_again(root):
    """A parked by OP and backed up (its chain and cursor); OP parks a second action in A,
    which a check reads; A put back from its backup, the operator key changed to P2 again
    (the restore took the change back) and the second action sent again: P2's line comes out
    at the length the check kept."""
    token = suspend(root)["resume_token"]
    suspend(root, session=OTHER)
    backup = [pathlib.Path(path(root, OTHER)).read_bytes() for path in (chain_path, cursor_path)]
    second = input_bytes(fields={"cmd": "pwd"}, clock_override=P2_CLOCK)
    suspend(root, second, session=OTHER)
    kept_length = len(chain_bytes(root, OTHER))
    checked_by_k(root)
    for path, data in zip((chain_path, cursor_path), backup):
        pathlib.Path(path(root, OTHER)).write_bytes(data)
    p2_parks(root, second)
    assert len(chain_bytes(root, OTHER)) == kept_length
    return token


def regrown_then_damaged_where_read(root):
    """A parked three times by OP and read whole by a check; put back to its first line (chain
    and cursor), regrown by P2 (a backup of it taken), and P2's line then cut short (its first
    200 bytes, its line feed kept), ending within the bytes the check read."""
    token = suspend(root)["resume_token"]
    suspend(root, session=OTHER)
    first = [pathlib.Path(path(root, OTHER)).read_bytes() for path in (chain_path, cursor_path)]
    for cmd in ("pwd", "id"):
        suspend(root, input_bytes(fields={"cmd": cmd}), session=OTHER)
    read = len(chain_bytes(root, OTHER))
    checked_by_k(root)
    for path, data in zip((chain_path, cursor_path), first):
        pathlib.Path(path(root, OTHER)).write_bytes(data)
    p2_parks(root, input_bytes(fields={"cmd": "whoami"}))
    shutil.copy(chain_path(root, OTHER), backup_path(root))
    lines = chain_bytes(root, OTHER).splitlines(keepends=True)
    pathlib.Path(chain_path(root, OTHER)).write_bytes(lines[0] + lines[1][:200] + b"\n")
    assert len(chain_bytes(root, OTHER)) < read
    return token


SHRINK_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The first time the file named OZRA_TEST_CUT_NAME is looked up in a folder, it is cut to
   OZRA_TEST_CUT_TO bytes just after its size was taken. */
int fstatat(int folder, const char *name, struct stat *st, int flags) {
    static int (*real)(int, const char *, struct stat *, int);
    static int done;
    if (real == NULL) real = (int (*)(int, const char *, struct stat *, int))dlsym(RTLD_NEXT, "fstatat");
    const int answer = real(folder, name, st, flags);
    const char *cut = getenv("OZRA_TEST_CUT_NAME");
    if (answer == 0 && !done && cut != NULL && strcmp(name, cut) == 0) {
        done = 1;
        const int fd = openat(folder, name, O_WRONLY);
        if (fd >= 0) {
            if (ftruncate(fd, strtoll(getenv("OZRA_TEST_CUT_TO"), NULL, 10)) != 0) abort();
            close(fd);
        }
    }
    return answer;
}
"""


@pytest.fixture(scope="module")
def shrink_shim(tmp_path_factory):
    return preload_shim.build(tmp_path_factory.mktemp("shrink-shim"), SHRINK_SHIM)


def cut_back_while_read(root, shim):
    """A rotated to P2 by hand; a check (a decision in session K, in a process of its own) finds
    A's length, and A is cut back to its first line before A is read (as a copy made in place
    over it shows it half-way), then holds its full bytes again, at the same length."""
    token = rotated_elsewhere(root)
    suspend(root, session="sess-K")
    whole = chain_bytes(root, OTHER)
    environment = preload_shim.environment(shim, OZRA_TEST_CUT_NAME=os.path.basename(chain_path(root, OTHER)),
                                           OZRA_TEST_CUT_TO=str(len(whole.splitlines(keepends=True)[0])))
    decide = f"from ozra import _core; _core.process_append_decision({str(root)!r}, 'sess-K', 'denied')"
    run = subprocess.run([sys.executable, "-c", decide], env=environment, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert chain_bytes(root, OTHER) == whole.splitlines(keepends=True)[0]
    with open(chain_path(root, OTHER), "wb") as f:
        f.write(whole)
    return token


def unread_line(number, why):
    """The refusal of a chain with a complete line that does not read and that no kept read
    covered: A's, at line `number`."""
    return lambda root: (f"load decision key: cannot read {chain_path(root, OTHER)} for the keys the operator "
                         f"held: line {number} {why}")


CUT_SHORT = "does not read as a receipt: EOF while parsing a string at line 1 column 200"

# Where the key P2 shows in the operator's role, what a record or a kept file says of it, and
# how the writers refuse: a decision key the operator holds (none below), or a line of A that
# does not read and that no kept read covered (the refusal, for the root).
WHEREVER = {
    "a chain carried in with its cursor and lock file, locked twice": (carried_in(True, 2), None),
    "a chain carried in with its cursor, locked twice": (carried_in(False, 2), None),
    "a chain carried in, never locked": (carried_in(True, 0), None),
    "an earlier record, a line cut short": (
        recorded_before(lambda lines: f"{lines[0]}\n{lines[1][:40]}\n".encode()), None),
    "an earlier record, a byte of a line changed": (recorded_before(
        lambda lines: f"{lines[0]}\n{lines[1][:-1]}{'0' if lines[1][-1] != '0' else '1'}\n".encode()), None),
    "an earlier record, CRLF line ends": (
        recorded_before(lambda lines: "".join(l + "\r\n" for l in lines).encode()), None),
    "an earlier record, upper-case hex": (
        recorded_before(lambda lines: f"{lines[0]}\n{lines[1].upper()}\n".encode()), None),
    "an earlier record, older sessions' lines removed": (recorded_before(lambda lines: f"{lines[0]}\n".encode()), None),
    "the kept operator keys damaged": (kept_then(lambda kept: kept.write_bytes(kept.read_bytes()[:-5])), None),
    "the kept operator keys deleted": (kept_then(lambda kept: kept.unlink()), None),
    "a chain cut back to its first line while a check read it, then whole again": ("cut back while read", None),
    "a line cut short after a read, the bytes that read ended with gone": (
        rotation_cut_short(True), unread_line(2, CUT_SHORT)),
    "a line damaged in place after a read, the chain grown since": (damaged_in_place_then_grown(), None),
    "a line damaged in place after a read the version before kept, the chain grown since": (
        damaged_in_place_then_grown(kept_as_the_version_before), unread_line(
            1, "does not read as a receipt: expected `,` or `]` at line 1 column 7")),
    "a torn last piece replaced by P2's line of the same length": (torn_then_replaced_at_its_length, None),
    "a chain put back and regrown to the kept length by P2": (put_back_and_sent_again, None),
    "a chain put back, regrown by P2, and P2's line damaged where a read was": (
        regrown_then_damaged_where_read, unread_line(2, CUT_SHORT)),
    "a line cut short, never read": (rotation_cut_short(False), unread_line(2, CUT_SHORT)),
    "a line cut short after a read, the kept operator keys deleted": (
        rotation_cut_short(True, lambda root: (chains_folder(root) / "operator-keys.index.json").unlink()),
        unread_line(2, CUT_SHORT)),
    "a line made longer after a read, which no longer reads": (
        rotation_cut_short(True, damage=lambda line: b"x" + line), unread_line(
            2, "does not read as a receipt: expected value at line 1 column 1")),
    "a line torn when read, then cut short in its place": (torn_then_cut_short, unread_line(2, CUT_SHORT)),
    "a line that is not UTF-8, never read": (
        rotation_cut_short(False, damage=lambda line: line[:100] + b"\xff" + line[101:]), unread_line(2, "is not UTF-8")),
}


@pytest.mark.parametrize("writer", list(WRITERS))
@pytest.mark.parametrize("shape", list(WHEREVER))
def test_every_chain_of_the_folder_counts_whatever_a_record_says(root, shape, writer, shrink_shim):
    # The chains folder holds a chain that shows P2 in the operator's role; B's decision by P2,
    # or a resume on B's approval by P2, is refused and writes nothing, however that chain came
    # there and whatever chains/sessions.index (no longer read) or the kept operator keys say:
    # a length kept stands only while the chain ends with the bytes read then. A line of it that
    # does not read, and that no read kept covered (one whose chain still ends as it did), may
    # have shown any key: every writer refuses, whatever its key, until the chain is put back
    # from its backup.
    make, unread = WHEREVER[shape]
    token = cut_back_while_read(root, shrink_shim) if make == "cut back while read" else make(root)
    (root / "ozra-local-data" / "decision.key").write_bytes(ROTATED_SEED)
    if writer == "resume":
        approved_by_hand(root, ROTATED_SEED)
    if unread:
        refused_writing_nothing(root, writer, token, ROTATED_SEED, unread(root))
        if writer != "resume":  # a resume fires on P2's approval, or on none
            (root / "ozra-local-data" / "decision.key").write_bytes(DECISION_SEED)
            refused_writing_nothing(root, writer, token, DECISION_SEED, unread(root))
            (root / "ozra-local-data" / "decision.key").write_bytes(ROTATED_SEED)
        shutil.copy(backup_path(root), chain_path(root, OTHER))
    refused_writing_nothing(root, writer, token, ROTATED_SEED)
    goes_through_with_a_seed_of_its_own(root, writer, token)


def test_a_chain_unchanged_for_long_is_known_by_its_change_time_until_it_changes(root):
    # A check keeps the time a chain's status last changed once it is a few seconds old, and
    # the next check believes a chain that still has it without reading it; a chain written
    # since (torn and completed at the length kept) has another, and its final bytes are read
    # again: P2's decision is refused.
    token = torn_then_replaced_at_its_length(root, aged=True)
    kept = json.loads((chains_folder(root) / "operator-keys.index.json").read_bytes())
    assert kept["changes"][kept["sessions"].index(b3(OTHER.encode()))] > 0
    (root / "ozra-local-data" / "decision.key").write_bytes(ROTATED_SEED)
    refused_writing_nothing(root, "decision", token, ROTATED_SEED)


@pytest.mark.parametrize("writer", list(WRITERS))
def test_a_chain_moved_out_of_the_folder_no_longer_counts(root, writer):
    # The way out of a chain with a line that does not read, short of its backup: moved out of
    # chains/, its keys no longer count, and P2, which only it showed, decides.
    token = rotation_cut_short(False)(root)
    (root / "ozra-local-data" / "decision.key").write_bytes(ROTATED_SEED)
    if writer == "resume":
        approved_by_hand(root, ROTATED_SEED)
    refused_writing_nothing(root, writer, token, ROTATED_SEED, unread_line(2, CUT_SHORT)(root))
    os.rename(chain_path(root, OTHER), root / "sess-A.jsonl")
    links = len(chain(root))
    if writer == "resume":
        assert resume(root, token) == {"decision": "fire", "committed": True}
    else:
        WRITERS[writer](root, token)
        assert len(chain(root)) == links + 1


# What an append that died part-way leaves at the end of a chain, from its bytes and the line
# it was writing (a rotation to P2).
TORN = {
    "a link's line feed lost": lambda chain, line: chain[:-1],
    "a brace": lambda chain, line: chain + b"{",
    "the first 200 bytes of a line": lambda chain, line: chain + line[:200],
    "all of a line but its last byte and line feed": lambda chain, line: chain + line[:-2],
}


@pytest.mark.parametrize("writer", list(WRITERS))
@pytest.mark.parametrize("torn", list(TORN))
def test_a_torn_last_piece_in_another_session_refuses_nothing(root, writer, torn):
    # An honest project: another session's chain ends with what an append that died part-way
    # left (no line feed after it). It is no line, and every decision by a seed of its own is
    # written, before and after a check kept what it read of that chain.
    token = suspend(root)["resume_token"]
    suspend(root, session=OTHER)
    line = json.dumps(rotation_after(chain(root, OTHER)[-1], IDENTITY_SEED, ROTATED_SEED),
                      separators=(",", ":")).encode() + b"\n"
    pathlib.Path(chain_path(root, OTHER)).write_bytes(TORN[torn](chain_bytes(root, OTHER), line))
    (root / "ozra-local-data" / "decision.key").write_bytes(DECISION_SEED)
    suspend(root, session="sess-K")
    _core.process_append_decision(str(root), "sess-K", "denied")
    if writer == "resume":
        approved_by_hand(root, DECISION_SEED)
    goes_through_with_a_seed_of_its_own(root, writer, token)


def planted_kept(tag: bytes, members: bytes) -> bytes:
    """An operator-keys.index.json of the given members whose digest holds, as anyone can write one."""
    text = b"{" + members + b',"digest":""}'
    return text[:-2] + b3(tag + text).encode() + b'"}'


EMPTY_STRINGS = b'"",' * (21 << 20) + b'""'  # some 63 MiB: 21 million empty strings
EMPTY_KEYS = b'"keys":[' + EMPTY_STRINGS + b']'


def c_line(change):
    """Session C's one line rewritten by `change`, from its compact text and the value
    (JSON text) that takes the place of the string "MANY" in it, which a line of
    a million values or more holds."""
    def shape(root):
        receipt = chain(root, "sess-C")[-1]
        text, many = change(receipt)
        line = json.dumps(receipt, separators=(",", ":")).encode()
        pathlib.Path(chain_path(root, "sess-C")).write_bytes(text(line).replace(b'"MANY"', many) + b"\n")
    return shape


def with_proof(many):
    return c_line(lambda receipt: (lambda line: line[:-1] + b',"transparency":[{"log_id":"","leaf_index":0,'
                                   b'"inclusion_proof":"MANY","checkpoint":""}]}', many))


def with_fields(many):
    def change(receipt):
        receipt["content"]["action"]["fields"]["cmd"] = "MANY"
        return lambda line: line, many
    return c_line(change)


def written_by_the_module(root):
    """Session C's one link as the module writes it, for an action whose fields hold a million
    empty strings, its chain index gone (so that the check reads the line)."""
    for path in (chain_path, cursor_path, chain_index_path):
        os.remove(path(root, "sess-C"))
    suspend(root, input_bytes(fields={"cmd": [""] * 1_040_000}), session="sess-C")
    os.remove(chain_index_path(root, "sess-C"))


def written_by_process(root):
    """Sessions C and D, each an allowed action that process writes, of 1,040,000 zeros and of
    530,000 empty lists (each list one value), every chain index of the project and the kept
    operator keys gone: every line is read again, and reads."""
    (root / "ozra.toml").write_text('[[rule]]\nid = "all"\norder = 1\nenabled = true\nsubject = { kind = "any" }\n'
                                    'verb = "tool_call"\nscope = "*"\ndecision = "allow"\n')
    for session, many in (("sess-C", [0] * 1_040_000), ("sess-D", [[]] * 530_000)):
        assert json.loads(_core.process(input_bytes(session_id=session, fields={"ids": many}), str(root)))[
            "status"] == "allowed"
    for path in chains_folder(root).glob("*.index.json"):
        path.unlink()


def c_unread(why):
    return lambda root: [f"OzraError: load decision key: cannot read {chain_path(root, 'sess-C')} for the keys the "
                         f"operator held: line 1 {why}"] * 3


P2_REFUSED = lambda root: [f"OzraError: {operator_key_refusal(root, ROTATED_SEED)}"] * 2 + ["written"]

# What another session's chain (C's) or the kept file holds, and what the three calls answer.
TOO_MUCH = {
    "a chain grown by a 1 GiB tail": (lambda root: os.truncate(
        chain_path(root, "sess-C"), os.path.getsize(chain_path(root, "sess-C")) + (1 << 30)), P2_REFUSED),
    "a kept file of 21 million empty keys, as the module wrote them before": (lambda root: (
        chains_folder(root) / "operator-keys.index.json").write_bytes(planted_kept(
            b"ozra-operator-keys/v1\0", b'"sessions_length":0,"sessions_blake3":"' + b3(b"").encode() + b'",'
            + EMPTY_KEYS + b',"key_sets":[],"lengths":[],"sets":[]')), P2_REFUSED),
    "a kept file of 21 million empty keys": (lambda root: (chains_folder(root) / "operator-keys.index.json").write_bytes(
        planted_kept(b"ozra-operator-keys/v3\0", b'"sessions":[],"lengths":[],"lines_ends":[],"sets":[],' + EMPTY_KEYS
                     + b',"key_sets":[]')), P2_REFUSED),
    "a line of 21 million empty strings in a transparency proof": (with_proof(b"[" + EMPTY_STRINGS + b"]"), P2_REFUSED),
    "a line of 63 MiB of spaces in a transparency proof": (with_proof(b"[" + b" " * (63 << 20) + b"]"), P2_REFUSED),
    "a line of a million empty strings in its action, as the module writes it": (written_by_the_module, P2_REFUSED),
    "lines of a million zeros and of 530,000 empty lists, as process writes them, no index left": (
        written_by_process, P2_REFUSED),
    "a line of 21 million empty strings in its action": (with_fields(b"[" + EMPTY_STRINGS + b"]"), c_unread(
        "holds more than 1048576 JSON values outside its transparency proofs")),
}


def skip_under_the_sanitizer():
    """An address-space limit means nothing to a sanitized module, which reserves more than it leaves."""
    if b"__asan_init" in pathlib.Path(_core.__file__).read_bytes():
        pytest.skip("a sanitized module reserves more address space than the limit leaves")


UNDER_A_LIMIT = """
import json, resource, sys
from ozra import _core
root, expires, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
answers = []
for seed, call in [(11, lambda: _core.process_append_decision(root, "sess-1", "denied")),
                   (11, lambda: _core.process_sweep(root, "sess-1", expires)),
                   (13, lambda: _core.process_append_decision(root, "sess-1", "denied"))]:
    with open(root + "/ozra-local-data/decision.key", "wb") as f:
        f.write(bytes([seed]) * 32)
    try:
        call()
        answers.append("written")
    except BaseException as failed:
        answers.append(type(failed).__name__ + ": " + str(failed))
print(json.dumps(answers))
"""


@pytest.mark.parametrize("shape", list(TOO_MUCH))
def test_what_another_session_holds_takes_no_memory_past_the_limits(root, shape):
    # Under an address-space limit of 512 MiB, a 1 GiB tail on another session's chain, a line
    # of it of millions of values and a planted kept file of a few dozen MiB (each of which
    # would take over 1 GiB parsed) change nothing: P2, shown by A, is refused, a seed of its
    # own decides, and the kept file is set aside. A line whose signed part holds more values
    # than a line is read with is refused by every call, naming it.
    skip_under_the_sanitizer()
    rotated_elsewhere(root)
    suspend(root, session="sess-C")
    change, answers = TOO_MUCH[shape]
    change(root)
    run = subprocess.run([sys.executable, "-c", UNDER_A_LIMIT, str(root), EXPIRES, str(512 << 20)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout) == answers(root)
    if answers is not P2_REFUSED:
        return
    kept = chains_folder(root) / "operator-keys.index.json"
    assert kept.stat().st_size < 4096
    # The chain with its tail is kept at its length, its keys as read: not read again.
    kept = json.loads(kept.read_bytes())
    assert kept["lengths"][kept["sessions"].index(b3(b"sess-C"))] == os.path.getsize(chain_path(root, "sess-C"))


# ---- no writer appends a line its own readers refuse ----

LINE_BOUND = 64 << 20  # the longest chain line a writer appends (its line feed not counted), as ozra-verify-cli reads
ALLOW_ALL = ('[[rule]]\nid = "all"\norder = 1\nenabled = true\nsubject = { kind = "any" }\nverb = "tool_call"\n'
             'scope = "*"\ndecision = "allow"\n')
PAST_THE_BYTES = (r"the receipt would be a chain line of (\d+) bytes, more than the 67108864 \(64 MiB\) a chain line "
                  r"may hold: ozra-verify-cli and the decision-key check read no longer one")
PAST_THE_VALUES = (r"the receipt would be a chain line whose content and signatures hold (\d+) JSON values \(an array "
                   r"or object counts once, as each value in it does\), more than the 1048576 a chain line may hold: "
                   r"the decision-key check reads no more of one")

# Each call in a process of its own under an address-space limit: the action or decision (built
# there), and what it answers.
WRITE_UNDER_A_LIMIT = """
import json, resource, sys
from ozra import _core
root, call, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

def action(**changes):
    return json.dumps({"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct",
                       "reclassify": False, "clock_override": "2026-01-01T00:00:00Z", **changes}).encode()

LONG = "b" * (65 << 20)
MANY = {"cmd": "ls", "ids": [0] * 1_200_000}


# The action of one field of sys.argv[4] bytes ("bytes") or zeros ("values").
def for_a_human(shape):
    size = int(sys.argv[4])
    return action(session_id="sess-H", fields={"body": "b" * size} if shape == "bytes" else {"ids": [0] * size})


# That action sent to a human, then parked as process signed it (ozra_host.as_signed, from the
# folder sys.argv[6]) in a session whose id, sla and tool version hash are sys.argv[5] bytes each.
def parked(shape):
    sys.path.insert(0, sys.argv[6])
    from ozra_host import as_signed
    answer = json.loads(_core.process(for_a_human(shape), root))
    if answer["status"] != "suspended":
        return answer["status"]
    signed = as_signed(answer["receipt"]["content"]["action"])
    del answer
    text = int(sys.argv[5])
    return _core.process_suspend(signed, root, "s" * text, "d" * text, "2026-06-01T00:00:00Z", "auto_approve",
                                 "langgraph", b"context", "h" * text)


CALLS = {
    "process": lambda: _core.process(action(session_id="sess-P", fields={"body": LONG}), root),
    "process, many": lambda: _core.process(action(session_id="sess-P", fields=MANY), root),
    "process, to a human": lambda: _core.process(action(session_id="sess-P", fields=MANY), root),
    "suspend": lambda: _core.process_suspend(action(fields=MANY), root, "sess-P", "2d", "2026-06-01T00:00:00Z",
                                             "deny", "none", b""),
    "decision": lambda: _core.process_append_decision(root, "sess-1", "denied", reason=LONG),
    "sweep": lambda: _core.process_sweep(root, "sess-1", "2026-06-01T00:00:00Z", reason=LONG),
    "resume": lambda: _core.process_resume(action(fields=MANY), root, "sess-1", sys.argv[4], b""),
    "to a human, bytes": lambda: _core.process(for_a_human("bytes"), root),
    "to a human, values": lambda: _core.process(for_a_human("values"), root),
    "parked, bytes": lambda: parked("bytes"),
    "parked, values": lambda: parked("values"),
}
try:
    answer = CALLS[call]()
    print(json.dumps(["answered", answer[:200].decode() if isinstance(answer, bytes) else answer]))
except BaseException as failed:
    print(json.dumps([type(failed).__name__, str(failed)]))
"""


def under_a_limit(root, call, *more):
    skip_under_the_sanitizer()
    run = subprocess.run([sys.executable, "-c", WRITE_UNDER_A_LIMIT, str(root), call, str(1 << 30), *more],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def parked_by_an_earlier_version(root):
    """B's one link, a suspension of an action of 1.2 million values as an earlier version
    wrote it (the module writes none so long now: made here from one it writes), approved by
    the decision key; its resume token."""
    token = suspend(root, input_bytes(fields={"cmd": "ls", "ids": [0]}))["resume_token"]
    content = chain(root)[0]["content"]
    content["action"]["fields"]["ids"] = [0] * 1_200_000
    os.remove(chain_path(root))
    append_line(root, sign(content, SUSPEND_DOMAIN, IDENTITY_SEED, "operator"))
    approved_by_hand(root, DECISION_SEED)
    return token


# The writer, what it is asked to append, and its refusal.
PAST_A_BOUND = {
    "process, an allowed action whose argument is 65 MiB": ("process", "pipeline process: " + PAST_THE_BYTES),
    "process, an allowed action of 1.2 million values": ("process, many", "pipeline process: " + PAST_THE_VALUES),
    "process, an action of 1.2 million values sent to a human": (
        "process, to a human", "pipeline process: " + PAST_THE_VALUES),
    "process_suspend, an action of 1.2 million values": ("suspend", "suspend: " + PAST_THE_VALUES),
    "process_append_decision, a reason of 65 MiB": ("decision", "mint decision link: " + PAST_THE_BYTES),
    "process_sweep, a reason of 65 MiB": ("sweep", "sweep: " + PAST_THE_BYTES),
    "process_resume, an approved action of 1.2 million values an earlier version parked": (
        "resume", "resume: " + PAST_THE_VALUES),
}


@pytest.mark.parametrize("case", list(PAST_A_BOUND))
def test_no_writer_appends_a_line_past_what_its_readers_read(root, case):
    # A line longer than ozra-verify-cli reads, or holding more values than the decision-key
    # check reads of a line, is refused by the writer that would append it, naming the bound,
    # with nothing written: no chain line, cursor, audit line, ticket or claim. So no lost chain
    # index can leave a line that stops every decision of the project.
    call, refusal = PAST_A_BOUND[case]
    (root / "ozra.toml").write_text(ALLOW_ALL)
    assert json.loads(_core.process(input_bytes(session_id="sess-P"), str(root)))["status"] == "allowed"
    token = parked_by_an_earlier_version(root) if call == "resume" else suspend(root)["resume_token"]
    if call == "process, to a human":  # no ticket queued for an action that could never be parked
        (root / "ozra.toml").write_text(ALLOW_ALL.replace('"allow"', '"require_approval"'))
    before = project_files(root)
    kind, text = under_a_limit(root, call, token)
    assert kind == "OzraError"
    assert re.fullmatch(refusal, text), text
    bound = LINE_BOUND if refusal.endswith(PAST_THE_BYTES) else 1 << 20
    assert int(re.fullmatch(refusal, text)[1]) > bound
    assert project_files(root) == before


def verify_with_the_cli(tmp_path, chain_file):
    """ozra-verify-cli run on the chain, the operator's key pinned."""
    key = tmp_path / "operator.pub"
    key.write_text(public_key(IDENTITY_SEED) + "\n")
    return subprocess.run([str(importlib.resources.files("ozra") / "ozra-verify-cli"), chain_file, str(key)],
                          capture_output=True, timeout=300)


# What process_suspend may add to the pending receipt of an action that process sends to a
# human, for a session id, sla and tool version hash of up to TEXT_ALLOWANCE bytes each; for
# each bound, the bound, the margin process keeps inside it, and its refusal within that margin.
TEXT_ALLOWANCE = 16000
NEAR_A_BOUND = {
    "bytes": (LINE_BOUND, 65536, r"an action for a human whose receipt is a chain line of (\d+) bytes may not be "
                                 r"parked: process_suspend adds up to 65536 bytes to it, and a chain line may hold "
                                 r"67108864 \(64 MiB\)"),
    "values": (1 << 20, 64, r"an action for a human whose receipt's content and signatures hold (\d+) JSON values "
                            r"may not be parked: process_suspend adds up to 64 values to them, and a chain line may "
                            r"hold 1048576"),
}


def json_values(value):
    """How many JSON values `value` holds: each array, object, string, number, true, false and null one."""
    if isinstance(value, dict):
        return 1 + sum(map(json_values, value.values()))
    if isinstance(value, list):
        return 1 + sum(map(json_values, value))
    return 1


@pytest.mark.parametrize("shape", list(NEAR_A_BOUND))
def test_process_sends_to_a_human_only_what_process_suspend_can_park(root, tmp_path, shape):
    # An action for a human whose pending receipt is a chain line one byte, or one value, past
    # the margin inside a bound is refused naming it, with nothing written: no ticket, chain
    # line, cursor, audit line or claim. One at the margin is queued, and then parked as
    # process signed it, with a session id, sla and tool version hash at the allowance, in a
    # line that ozra-verify-cli reads.
    bound, margin, refusal = NEAR_A_BOUND[shape]
    (root / "ozra.toml").write_text(ALLOW_ALL.replace('"allow"', '"require_approval"'))
    probe = input_bytes(session_id="sess-H", clock_override="2026-01-01T00:00:00Z",
                        fields={"body": "b"} if shape == "bytes" else {"ids": [0]})
    pending = json.loads(_core.process(probe, str(root)))["receipt"]
    measured = (len(json.dumps(pending, separators=(",", ":"))) if shape == "bytes"
                else json_values(pending))  # a pending receipt holds no transparency proofs
    at_the_margin = bound - margin - measured + 1  # the field's size for a line of bound - margin
    before = project_files(root)
    kind, text = under_a_limit(root, f"to a human, {shape}", str(at_the_margin + 1))
    assert kind == "OzraError"
    assert re.fullmatch("pipeline process: " + refusal, text), text
    assert int(re.fullmatch("pipeline process: " + refusal, text)[1]) == bound - margin + 1
    assert project_files(root) == before
    assert under_a_limit(root, f"parked, {shape}", str(at_the_margin), str(TEXT_ALLOWANCE),
                         str(guide_code.HOST_FILE.parent))[0] == "answered"
    parked_in = "s" * TEXT_ALLOWANCE
    [link] = chain(root, parked_in)
    assert link["content"]["kind"] == "suspended"
    assert link["content"]["suspension"]["approval"]["sla"] == "d" * TEXT_ALLOWANCE
    verified = verify_with_the_cli(tmp_path, chain_path(root, parked_in))
    assert verified.returncode == 0, verified.stderr


def test_a_line_at_the_bound_is_written_and_verified(root, tmp_path):
    # An allowed action whose receipt is a chain line of exactly 64 MiB is written, and
    # ozra-verify-cli reads that chain; one byte more is refused, nothing written.
    skip_under_the_sanitizer()
    (root / "ozra.toml").write_text(ALLOW_ALL)
    sized = """
import json, resource, sys
from ozra import _core
root = sys.argv[1]
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
def process(session, body):
    action = {"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct", "reclassify": False,
              "clock_override": "2026-01-01T00:00:00Z", "session_id": session, "fields": {"body": body}}
    try:
        return json.loads(_core.process(json.dumps(action).encode(), root))["status"]
    except BaseException as failed:
        return type(failed).__name__ + ": " + str(failed)
answers = [process("bound-0", "b")]
with open(sys.argv[2], "rb") as f:
    body = len(f.read()) - 2  # the line of one byte of argument, without that byte and the line feed
answers += [process("bound-1", "b" * (int(sys.argv[3]) - body)), process("bound-2", "b" * (int(sys.argv[3]) - body + 1))]
print(json.dumps(answers))
"""
    run = subprocess.run([sys.executable, "-c", sized, str(root), chain_path(root, "bound-0"), str(LINE_BOUND)],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    answers = json.loads(run.stdout)
    assert answers[:2] == ["allowed", "allowed"]
    assert re.fullmatch("OzraError: pipeline process: " + PAST_THE_BYTES, answers[2])
    assert re.fullmatch("OzraError: pipeline process: " + PAST_THE_BYTES, answers[2])[1] == str(LINE_BOUND + 1)
    line = chain_bytes(root, "bound-1")
    assert len(line) == LINE_BOUND + 1 and line.endswith(b"\n")
    assert not chain_bytes(root, "bound-2")
    assert (root / "ozra-local-data" / "audit.jsonl").read_bytes().count(b"\n") == 2
    verified = verify_with_the_cli(tmp_path, chain_path(root, "bound-1"))
    assert verified.returncode == 0, verified.stderr


def test_every_session_of_a_project_of_many_is_looked_at(root):
    # Enough sessions that their chains are looked up on several threads: a rotation by hand in
    # any of them (here the first and the last on record) is found, and a session whose chain
    # is gone, or is no file, shows no key.
    many = [f"many-{n}" for n in range(300)]
    for session in many:
        suspend(root, session=session)
    (root / "ozra-local-data" / "decision.key").write_bytes(ROTATED_SEED)
    _core.process_append_decision(str(root), many[1], "denied")
    os.remove(chain_path(root, many[2]))
    os.remove(chain_path(root, many[3]))
    os.mkdir(chain_path(root, many[3]))
    _core.process_append_decision(str(root), many[4], "denied")
    for rotated in (many[0], many[-1]):
        files = [pathlib.Path(chain_path(root, rotated)), pathlib.Path(cursor_path(root, rotated))]
        before = [path.read_bytes() for path in files]
        append_line(root, rotation_after(chain(root, rotated)[-1], IDENTITY_SEED, ROTATED_SEED), session=rotated)
        with pytest.raises(_core.OzraError) as refused:
            _core.process_append_decision(str(root), many[5], "denied")
        assert refused.value.args == (operator_key_refusal(root, ROTATED_SEED),)
        for path, data in zip(files, before):  # the rotation taken back, for the next one
            path.write_bytes(data)


def decision_pub(root):
    return root / "ozra-local-data" / "decision.pub"
def decision_pub(root):
    return root / "ozra-local-data" / "decision.pub"


def linked_decision_pub(root):
    (root / "elsewhere.pub").write_text(public_key(DECISION_SEED))
    decision_pub(root).symlink_to(root / "elsewhere.pub")


# What the agent's host holds of the decision key (the approvers, who signed the approval,
# hold decision.key), and what the resume answers: the answer, or the error's text.
AGENT_KEYS = {
    "decision.pub alone": (
        lambda root, mp: decision_pub(root).write_text(public_key(DECISION_SEED) + "\n"), True,
        {"decision": "fire", "committed": True}),
    "decision.pub and decision.key, one key": (
        lambda root, mp: decision_pub(root).write_text(public_key(DECISION_SEED)), False,
        {"decision": "fire", "committed": True}),
    "decision.pub naming another key": (
        lambda root, mp: decision_pub(root).write_text(public_key(bytes([3]) * 32) + "\n"), True,
        {"decision": "refused", "committed": False, "reason": "approval is not signed by the project's decision key"}),
    "neither, with the placeholder switch": (
        lambda root, mp: mp.setenv("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", ""), True,
        {"decision": "refused", "committed": False, "reason": "approval is not signed by the project's decision key"}),
    "decision.pub and decision.key disagree": (
        lambda root, mp: decision_pub(root).write_text(public_key(bytes([3]) * 32) + "\n"), False,
        "load decision key: {data}/decision.pub holds the public key `" + public_key(bytes([3]) * 32) + "`, but "
        "{data}/decision.key is the key `" + public_key(DECISION_SEED) + "`: the two must be one key; write "
        "decision.key's public key to decision.pub again"),
    "neither": (
        lambda root, mp: None, True,
        "no decision key at {data}/decision.key and no decision public key at {data}/decision.pub; checking an "
        "approval needs the decision key's public key. Put its base64 text on one line in decision.pub (the seed "
        "itself can stay with the approvers), or set OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY=1 to accept the "
        "insecure local placeholder for development/tests only."),
    "decision.pub a symbolic link": (
        lambda root, mp: linked_decision_pub(root), True,
        "load decision key: I/O on {data}/decision.pub: {data}/decision.pub is a symbolic link, not a regular file"),
    "decision.pub not a key": (
        lambda root, mp: decision_pub(root).write_text("-----BEGIN PUBLIC KEY-----\n"), True,
        "load decision key: {data}/decision.pub: the public key is not base64 text"),
    "decision.pub with the key and 5,000 spaces": (
        lambda root, mp: decision_pub(root).write_text(public_key(DECISION_SEED) + " " * 5000 + "\n"), True,
        "load decision key: {data}/decision.pub is 5045 bytes, more than the 4096 bytes a public key file may hold"),
    "decision.pub a key of 31 bytes": (
        lambda root, mp: decision_pub(root).write_text(base64.b64encode(bytes(31)).decode()), True,
        "load decision key: {data}/decision.pub: the public key is 31 bytes long, not the 32 bytes of an Ed25519 "
        "public key"),
}


@pytest.mark.parametrize("case", list(AGENT_KEYS))
def test_a_resume_checks_the_approval_with_the_decision_key_the_agent_holds(root, monkeypatch, case):
    prepare, seed_elsewhere, expected = AGENT_KEYS[case]
    result = suspend(root)
    _core.process_append_decision(str(root), SESSION, "approved")  # where the approvers hold decision.key
    if seed_elsewhere:
        os.remove(root / "ozra-local-data" / "decision.key")
    prepare(root, monkeypatch)
    before = session_files(root)
    if isinstance(expected, dict):
        assert resume(root, result["resume_token"]) == expected
        if expected["decision"] == "fire":
            return
    else:
        with pytest.raises(_core.OzraError) as refused:
            resume(root, result["resume_token"])
        assert refused.value.args == (expected.format(data=root / "ozra-local-data"),)
    assert session_files(root) == before
    assert not (root / "ozra-local-data" / "claims").exists()  # a refused resume makes no folder
    # The key the approval was signed with, on one line, and the action fires.
    monkeypatch.delenv("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", raising=False)
    if decision_pub(root).is_symlink() or decision_pub(root).exists():
        decision_pub(root).unlink()
    decision_pub(root).write_text(public_key(DECISION_SEED) + "\n")
    assert resume(root, result["resume_token"]) == {"decision": "fire", "committed": True}


# ---- a session a writer may not extend ----

def test_resume_on_a_staged_cursor_is_refused_before_its_claim(root):
    result = suspend(root)
    _core.process_append_decision(str(root), SESSION, "approved")
    # What a crash between staging and clearing leaves: the last link staged in the cursor.
    with open(cursor_path(root)) as f:
        settled = json.load(f)
    with open(cursor_path(root), "w") as f:
        json.dump({**settled, "pending_push": chain(root)[-1]}, f)
    with open(cursor_path(root), "rb") as f:
        staged = f.read()
    before = chain_bytes(root)
    with pytest.raises(_core.OzraError) as refused:
        resume(root, result["resume_token"])
    assert refused.value.args == (
        f"cursor stage: an uncommitted pending_push already exists at {cursor_path(root)}; recover it first",)
    assert not os.path.exists(marker_path(root, SESSION, result["action_spec"]))
    assert chain_bytes(root) == before
    with open(cursor_path(root), "rb") as f:
        assert f.read() == staged

    _restore_cursor(root)  # the operator settles the cursor
    with open(cursor_path(root)) as f:
        assert json.load(f) == settled
    assert resume(root, result["resume_token"]) == {"decision": "fire", "committed": True}
    assert resume(root, result["resume_token"]) == {"decision": "replay", "committed": False}
    assert [link["content"]["kind"] for link in chain(root)] == ["suspended", "approved", "completed"]


def test_resume_on_a_chain_that_cannot_be_appended_to_is_refused_before_its_claim(root):
    result = suspend(root)
    _core.process_append_decision(str(root), SESSION, "approved")
    before = chain_bytes(root)
    if shutil.which("chattr") is None:
        pytest.skip("chattr (e2fsprogs) is not installed")
    if subprocess.run(["chattr", "+i", str(chain_path(root))], capture_output=True).returncode != 0:
        pytest.skip("no immutable flag on this file system")
    try:
        with pytest.raises(_core.OzraError) as refused:
            resume(root, result["resume_token"])
    finally:
        subprocess.run(["chattr", "-i", str(chain_path(root))], check=True)
    assert refused.value.args == (f"open chain file {chain_path(root)}: Operation not permitted (os error 1)",)
    assert not os.path.exists(marker_path(root, SESSION, result["action_spec"]))
    assert chain_bytes(root) == before
    assert resume(root, result["resume_token"]) == {"decision": "fire", "committed": True}


def test_resume_on_a_chain_that_lost_its_approval_is_refused_not_pending(root):
    # Restored from a backup taken before the approval, the cursor still naming it: the
    # approval is lost, which the host is told instead of waiting for it.
    result = suspend(root)
    backup = chain_bytes(root)
    _core.process_append_decision(str(root), SESSION, "approved")
    with open(chain_path(root), "wb") as f:
        f.write(backup)
    assert resume(root, result["resume_token"]) == {
        "decision": "refused", "committed": False,
        "reason": 'session chain would not verify: LinkBroken { seq: 2, detail: "seq 2 out of order (expected 1); '
                  'a drop, reorder, or insert breaks the chain" }'}
    assert chain_bytes(root) == backup
    assert not os.path.exists(marker_path(root, SESSION, result["action_spec"]))


def _write_lost_link(root):
    """A later link the cursor acknowledges; then the chain is put back as it stood before it,
    as a restore from an older backup leaves it."""
    backup = chain_bytes(root)
    suspend(root, input_bytes(fields={"cmd": "rm"}))
    with open(chain_path(root), "wb") as f:
        f.write(backup)


def _writer_calls(root):
    """The lifecycle writers but resume, each with the prefix its refusals carry."""
    return {
        "suspend": ("suspend: ", lambda: suspend(root, input_bytes(fields={"cmd": "mv"}))),
        "decision": ("mint decision link: ", lambda: _core.process_append_decision(str(root), SESSION, "denied")),
        "sweep": ("sweep: ", lambda: sweep(root, EXPIRES)),
    }


@pytest.mark.parametrize("writer", ["suspend", "decision", "sweep", "resume"])
def test_writers_refuse_a_chain_that_lost_the_links_its_cursor_names(root, writer):
    (root / "ozra.toml").write_text("[[rule]]\nid = 'allow'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
                                    "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
    result = suspend(root)
    if writer == "resume":
        _core.process_append_decision(str(root), SESSION, "approved")
    _write_lost_link(root)
    with pytest.raises(_core.OzraError) as refused:
        _core.process(input_bytes(session_id=SESSION, fields={"cmd": "cat"}), str(root))
    prefix = "pipeline process: session chain would not verify: "
    assert str(refused.value).startswith(prefix + "LinkBroken { seq: ")
    broken = str(refused.value)[len(prefix):]
    kept = len(chain(root))
    assert broken == (f'LinkBroken {{ seq: {kept + 1}, detail: "seq {kept + 1} out of order (expected {kept}); '
                      'a drop, reorder, or insert breaks the chain" }')
    with open(cursor_path(root), "rb") as f:
        cursor = f.read()
    before = chain_bytes(root)

    if writer == "resume":
        assert resume(root, result["resume_token"]) == {
            "decision": "refused", "committed": False, "reason": "session chain would not verify: " + broken}
    else:
        step, call = _writer_calls(root)[writer]
        with pytest.raises(_core.OzraError) as refused:
            call()
        assert refused.value.args == (step + "session chain would not verify: " + broken,)
    assert chain_bytes(root) == before
    with open(cursor_path(root), "rb") as f:
        assert f.read() == cursor
    assert not os.path.exists(marker_path(root, SESSION, result["action_spec"]))


GUIDE: dict = {}
exec(guide_code.functions("restore_cursor"), GUIDE)


def _restore_cursor(root, session=SESSION):
    """Settles the session's cursor from its chain with the guide's own code."""
    GUIDE["restore_cursor"](root, session)


@pytest.mark.parametrize("writer", ["process", "suspend", "decision", "sweep", "resume"])
def test_a_missing_cursor_is_named_by_every_writer_until_it_is_restored_from_the_chain(root, writer):
    (root / "ozra.toml").write_text("[[rule]]\nid = 'allow'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
                                    "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
    assert json.loads(_core.process(input_bytes(session_id=SESSION, fields={"cmd": "pwd"}), str(root)))[
        "status"] == "allowed"
    result = suspend(root)
    if writer == "resume":
        _core.process_append_decision(str(root), SESSION, "approved")
    with open(cursor_path(root), "rb") as f:
        settled = f.read()
    os.remove(cursor_path(root))
    before = chain_bytes(root)
    links = len(chain(root))
    audit = os.path.join(str(root), "ozra-local-data", "audit.jsonl")
    with open(audit, "rb") as f:
        audited = f.read()

    text = (f"session cursor {cursor_path(root)} is missing while the session chain holds {links} links; a lost "
            "cursor cannot be told from a chain that lost or gained links: once the chain is known to be whole, "
            "restore the cursor from the chain's last link")
    if writer == "resume":
        assert resume(root, result["resume_token"]) == {"decision": "refused", "committed": False, "reason": text}
    else:
        calls = {**_writer_calls(root), "process": (
            "pipeline process: session chain bind failed: ",
            lambda: _core.process(input_bytes(session_id=SESSION, fields={"cmd": "cat"}), str(root)))}
        step, call = calls[writer]
        with pytest.raises(_core.OzraError) as refused:
            call()
        assert refused.value.args == (step + text,)
    assert chain_bytes(root) == before
    assert not os.path.exists(cursor_path(root))
    assert not os.path.exists(marker_path(root, SESSION, result["action_spec"]))
    with open(audit, "rb") as f:
        assert f.read() == audited

    _restore_cursor(root)
    assert json.loads(open(cursor_path(root), "rb").read()) == json.loads(settled)
    if writer == "resume":
        assert resume(root, result["resume_token"]) == {"decision": "fire", "committed": True}
    answer = json.loads(_core.process(input_bytes(session_id=SESSION, fields={"cmd": "cat"}), str(root)))
    assert answer["status"] == "allowed" and answer["receipt"]["content"]["seq"] == len(chain(root)) - 1
    whole = ("[" + ",".join(json.dumps(link) for link in chain(root)) + "]").encode()
    assert _core.verify_session_chain(whole)["kind"] == "Valid"
