"""The main road of a host, end to end, in a throwaway project folder.

An operator identity and a decision key; a policy with an allow, a block and an approval
rule; three agent actions through `process` (allowed, blocked, suspended); a suspended
action decided by a human and resumed exactly once; a sweep of an action whose deadline
passed; the session chain verified offline with the operator's and the approver's keys
pinned; an evidence bundle and a compliance report.
"""
import io
import json
import os
import pathlib
import secrets
import sys
import tarfile
import tempfile
from typing import Any

import ozra
from ozra import _core

POLICY = """\
[[rule]]
id = "search-is-fine"
order = 1
enabled = true
subject = { kind = "any" }
verb = "tool_call"
scope = "*"
decision = "allow"

[[rule]]
id = "never-delete"
order = 2
enabled = true
subject = { kind = "any" }
verb = "delete"
scope = "*"
decision = "block"

[[rule]]
id = "payments-need-a-human"
order = 3
enabled = true
subject = { kind = "any" }
verb = "payment"
scope = "*"
decision = "require_approval"
approvers = ["finance"]
"""


def action(verb: ozra.Verb, tool: str, **fields: Any) -> ozra.ProcessInput:
    return {"verb": verb, "tool_name": tool, "workflow": "trip-planner", "account": "acct-42", "fields": fields}


def run(root: str) -> None:
    operator_key = _core.init_identity(root)
    # The decision key signs approvals and denials: a 32-byte seed file, readable by its owner only.
    decision_file = os.path.join(root, "ozra-local-data", "decision.key")
    with os.fdopen(os.open(decision_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as seed:
        seed.write(secrets.token_bytes(32))
    decision_key = _core.load_key(decision_file)
    print(f"operator key   {operator_key}")
    print(f"decision key   {decision_key.public_key_b64()}")

    _core.parse_policy(POLICY)  # refuses a policy that process would refuse
    pathlib.Path(root, "ozra.toml").write_text(POLICY)

    # A session's chain takes each action once: one session per step of the task, and one
    # per action parked for a human.
    print("\nprocess")
    signed: dict[str, Any] = {}  # the action of each receipt, by session
    for session, step in (
        ("trip-1-search", action("tool_call", "search", q="trains to Porto")),
        ("trip-1-cleanup", action("delete", "rm", path="/srv/bookings")),
        ("trip-1-deposit", action("payment", "pay", amount="120.00", currency="EUR")),
    ):
        outcome: ozra.ProcessAnswer = json.loads(_core.process(json.dumps({**step, "session_id": session}).encode(), root))
        if outcome["status"] != "blocked":
            signed[session] = outcome["receipt"]["content"]["action"]
        if outcome["status"] == "allowed":
            detail = f"receipt seq {outcome['receipt']['content']['seq']}"
        elif outcome["status"] == "blocked":
            detail = outcome["reason"]
        else:
            detail = f"ticket queued under rule {outcome['ticket']['rule_id']}"
        print(f"  {step['verb']:<10} {outcome['status']:<10} {detail}")

    print("\nsuspend, decide, resume")
    session = "trip-1-payment"
    # Parked as process signed it: process_suspend neither scans nor redacts, so the fields
    # process redacted must not be handed to it in clear. The host keeps the real ones.
    deposit = signed["trip-1-deposit"]
    payment = json.dumps({key: deposit[key] for key in ("verb", "domain", "action", "tool_name", "target_host",
                                                        "workflow", "account", "fields") if key in deposit}
                         | {"reclassify": False}).encode()
    suspended: ozra.SuspendAnswer = json.loads(_core.process_suspend(
        payment, root, session, "1h", "2030-01-01T00:00:00Z", "deny", "none", b""))
    print(f"  suspended      head is now {_core.process_read_chain_head(root, session)}")
    _core.process_append_decision(root, session, "approved", "finance approved", "2026-12-13T10:00:00Z")
    for attempt in ("first", "second"):
        answer: ozra.ResumeAnswer = json.loads(_core.process_resume(payment, root, session, suspended["resume_token"], b""))
        print(f"  {attempt + ' resume':<14} {answer['decision']} (committed: {answer['committed']})")

    print("\nsweep")
    refund = json.dumps({**action("payment", "refund", amount="40.00", currency="EUR"), "reclassify": False}).encode()
    _core.process_suspend(refund, root, "trip-2", "1h", "2026-12-13T11:00:00Z", "deny", "none", b"")
    for now in ("2026-12-13T10:30:00Z", "2026-12-13T11:00:00Z"):
        print(f"  at {now}  {_core.process_sweep(root, 'trip-2', now)}")

    print("\noffline verification, keys pinned")
    chain_file = pathlib.Path(suspended["chain_path"])
    # A chain file holds JSON lines. Split at "\n" only: str.splitlines also splits at
    # U+2028, U+2029 and U+0085, which JSON strings hold raw.
    lines = [line for line in chain_file.read_bytes().decode("utf-8").split("\n") if line]
    chain = ("[" + ",".join(lines) + "]").encode()  # the verifier takes a JSON array
    verdict = _core.verify_session_chain_with_rotation(chain, operator_key, decision_key.public_key_b64())
    print(f"  session chain  {verdict}")
    impostor = _core.generate_key().public_key_b64()
    print(f"  wrong key      {_core.verify_session_chain_with_rotation(chain, impostor)['kind']}")

    print("\nevidence")
    receipts = "\n".join(lines)
    report = _core.build_compliance_report(receipts, receipt_chain_verified=verdict["kind"] == "Valid")
    bundle = _core.evidence_bundle_tar(receipts, operator_key, compliance_report=report)
    with tarfile.open(fileobj=io.BytesIO(bundle)) as archive:
        print(f"  bundle         {len(bundle)} bytes: {', '.join(archive.getnames())}")
    graded = json.loads(report)
    print(f"  compliance     score {graded['score']} of 100, {graded['controls_met']} controls met, "
          f"{graded['controls_partial']} partial")


def main() -> int:
    # A sealed operator key needs a passphrase: the host's own, or a throwaway one here.
    os.environ.setdefault("OZRA_KEY_PASSPHRASE", secrets.token_urlsafe(24))
    with tempfile.TemporaryDirectory() as root:
        run(root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
