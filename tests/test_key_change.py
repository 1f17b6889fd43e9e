"""A change of the operator key or the decision key, followed with the guide's own code.

The module writes no key rotation link: a change of key is the host replacing a key file.
Replaced with sessions open, each key file breaks them (an approval not yet fired refused for
good, links of one session signed by two operator keys); the guide's section "Changing the
operator key or the decision key" gives the order that keeps every chain verifiable with one
pair of keys, and one evidence bundle per pair. Both are checked here with the module and the
wheel's verifier, the guide's functions taken from it by guide_code.functions.
"""
import importlib.resources
import json
import pathlib
import subprocess

import pytest

import guide_code
from ozra import _core

GUIDE_FUNCTIONS = ("new_operator_key", "new_decision_key", "open_sessions", "receipts_by_keys", "project_receipts",
                   "decide", "session_links")
GUIDE: dict = {}
exec(compile(guide_code.functions(*GUIDE_FUNCTIONS), "docs/guide.md", "exec"), GUIDE)

ALLOW = ("[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
PAY = json.dumps({"verb": "payment", "tool_name": "pay", "workflow": "wf", "account": "acct",
                  "fields": {"amount": "12.00"}, "reclassify": False}).encode()
SEEDS = {"before": bytes([21]) * 32, "after": bytes([22]) * 32}
CLI = importlib.resources.files("ozra") / "ozra-verify-cli"
NOT_SIGNED = "approval is not signed by the project's decision key"


def decision_key(seed: bytes) -> str:
    return _core.key_from_seed(seed).public_key_b64()


@pytest.fixture
def project(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> tuple[pathlib.Path, str]:
    """A project with a sealed operator key, a decision key on both sides, and a policy that
    allows tool calls; gives it with its operator key."""
    monkeypatch.setenv("OZRA_KEY_PASSPHRASE", "a passphrase of the test's")
    root = tmp_path / "project"
    (root / "ozra-local-data").mkdir(parents=True)
    (root / "ozra.toml").write_text(ALLOW)
    operator = _core.init_identity(str(root))
    GUIDE["new_decision_key"](root, decision_key(SEEDS["before"]), SEEDS["before"])
    return root, operator


def park(root: pathlib.Path, session: str) -> str:
    """Parks the payment in a session of its own; gives its resume token."""
    return json.loads(_core.process_suspend(PAY, str(root), session, "1h", "2030-01-01T00:00:00Z", "deny", "none",
                                            b""))["resume_token"]


def decided(root: pathlib.Path, session: str, kind: str, reason: str = "finance approved") -> None:
    GUIDE["decide"](root, {"session_id": session, "kind": kind, "reason": reason, "decided_at": "2026-03-01T10:00:00Z"})


def resume(root: pathlib.Path, session: str, token: str) -> dict:
    return json.loads(_core.process_resume(PAY, str(root), session, token, b""))


def search(root: pathlib.Path, session: str, q: str = "trains") -> dict:
    action = {"verb": "tool_call", "tool_name": "search", "workflow": "wf", "account": "acct", "session_id": session,
              "fields": {"q": q}}
    return json.loads(_core.process(json.dumps(action).encode(), str(root)))


def chain(root: pathlib.Path, session: str) -> bytes:
    return ("[" + ",".join(GUIDE["session_links"](root, session)) + "]").encode()


def verified(receipts: str, operator: str, decision: str, folder: pathlib.Path) -> tuple[int, int]:
    """The exit codes of an evidence bundle's VERIFY.sh and of its verifier with the decision key
    pinned, for `receipts` bundled with the operator key, the wheel's verifier inside."""
    folder.mkdir()
    archive = _core.evidence_bundle_tar(receipts, operator, verifier_bin=CLI.read_bytes())
    subprocess.run(["tar", "-xf", "-", "-C", str(folder)], input=archive, check=True)
    (folder / "decision_key").write_text(decision + "\n")
    script = subprocess.run(["sh", "VERIFY.sh"], cwd=folder, capture_output=True, timeout=120)
    pinned = subprocess.run(["./ozra-verify-cli", "--decision-key", "decision_key", "receipts.jsonl", "public_key"],
                            cwd=folder, capture_output=True, timeout=120)
    return script.returncode, pinned.returncode


def test_a_new_decision_key_refuses_every_approval_not_yet_fired_for_good(project) -> None:
    root, _ = project
    tokens = {session: park(root, session) for session in ("a", "b", "c")}
    for session in tokens:
        decided(root, session, "approved")
    GUIDE["new_decision_key"](root, decision_key(SEEDS["after"]), SEEDS["after"])
    for _ in range(2):
        for session, token in tokens.items():
            assert resume(root, session, token) == {"decision": "refused", "committed": False, "reason": NOT_SIGNED}
    assert [_core.process_read_chain_head(str(root), session) for session in tokens] == ["approved"] * 3


@pytest.mark.parametrize("written_after", ["resume", "process"])
def test_a_new_operator_key_signs_into_a_session_begun_before_and_only_an_audit_finds_it(
        project, tmp_path: pathlib.Path, written_after: str) -> None:
    root, old_operator = project
    old_decision = decision_key(SEEDS["before"])
    token = park(root, "parked")
    decided(root, "parked", "approved")
    assert search(root, "searches")["status"] == "allowed"
    new_operator = GUIDE["new_operator_key"](root)
    assert new_operator != old_operator
    if written_after == "resume":
        session, first_new = "parked", 2
        assert resume(root, session, token) == {"decision": "fire", "committed": True}
    else:
        session, first_new = "searches", 1
        assert search(root, session, "buses")["status"] == "allowed"
    links = chain(root, session)
    assert _core.verify_session_chain(links)["kind"] == "Valid"
    pinned = [_core.verify_session_chain_with_rotation(links, key, old_decision) for key in (old_operator, new_operator)]
    assert [(verdict["kind"], verdict["seq"]) for verdict in pinned] == [
        ("KeyNotValidAtPosition", first_new), ("KeyNotValidAtPosition", 0)]
    # Step 7's walk stops at it, and so does the grouping by keys: no pair verifies it.
    for keys in ([(new_operator, old_decision)], [(old_operator, old_decision), (new_operator, old_decision)]):
        with pytest.raises(ValueError, match="does not verify with the keys pinned"):
            GUIDE["receipts_by_keys"](root, keys)
    with pytest.raises(ValueError):
        GUIDE["project_receipts"](root, new_operator, old_decision)
    # The auditor's verifier fails the session under either operator key.
    receipts = "\n".join(GUIDE["session_links"](root, session))
    for number, key in enumerate((old_operator, new_operator)):
        assert verified(receipts, key, old_decision, tmp_path / f"audit-{number}") == (1, 1)


@pytest.mark.parametrize("changed", ["operator", "decision", "both"])
def test_the_guides_order_gives_bundles_that_each_pass_with_one_pair_of_keys(project, tmp_path: pathlib.Path,
                                                                              changed: str) -> None:
    root, operator_before = project
    before = (operator_before, decision_key(SEEDS["before"]))
    # Before the change: a search, a payment approved, one escalated and one that no one decided.
    assert search(root, "search-1")["status"] == "allowed"
    tokens = {session: park(root, session) for session in ("payment", "escalated", "refund")}
    decided(root, "payment", "approved")
    decided(root, "escalated", "escalated", "finance: to the controller")
    assert GUIDE["open_sessions"](root) == {"payment": "approved", "escalated": "escalated", "refund": "suspended"}
    # Every parked action to an end: the approved one fires, the others are closed, naming
    # the session each is parked in again.
    assert resume(root, "payment", tokens["payment"])["decision"] == "fire"
    for session in ("escalated", "refund"):
        decided(root, session, "denied", f"closed before a change of keys; parked again in session {session}-2")
    assert GUIDE["open_sessions"](root) == {}
    # The change.
    operator_after = GUIDE["new_operator_key"](root) if changed != "decision" else operator_before
    decision_after = before[1]
    if changed != "operator":
        decision_after = decision_key(SEEDS["after"])
        GUIDE["new_decision_key"](root, decision_after, SEEDS["after"])
    after = (operator_after, decision_after)
    # After it, new sessions only.
    for session in ("escalated-2", "refund-2"):
        token = park(root, session)
        decided(root, session, "approved")
        assert resume(root, session, token) == {"decision": "fire", "committed": True}
    assert search(root, "search-2")["status"] == "allowed"

    grouped = GUIDE["receipts_by_keys"](root, [before, after])
    every_link = sorted(line for path in (root / "ozra-local-data" / "chains").glob("*.jsonl")
                        for line in path.read_text().split("\n") if line)
    assert sorted(line for receipts in grouped.values() for line in receipts.split("\n") if line) == every_link
    sessions = {pair: {json.loads(line)["content"]["session_id"] for line in receipts.split("\n")}
                for pair, receipts in grouped.items()}
    # A chain goes with the first pair that verifies it: after a change of the decision key
    # alone, a session with no decision link verifies with both.
    assert sessions[before] >= {"search-1", "payment", "escalated", "refund"}
    assert sessions[after] >= {"escalated-2", "refund-2"}
    assert ("search-2" in sessions[before]) == (changed == "decision")
    for number, (pair, receipts) in enumerate(grouped.items()):
        assert verified(receipts, *pair, tmp_path / f"audit-{number}") == (0, 0)
    # The whole project in one bundle passes with neither pair.
    whole = "\n".join(every_link)
    for number, pair in enumerate((before, after)):
        assert verified(whole, *pair, tmp_path / f"whole-{number}")[1] == 1
