"""build_compliance_report: receipts signed here with PyNaCl, hashed with the blake3 package
and canonicalized with rfc8785, graded against the built-in control catalogue."""

import base64
import copy
import json

import nacl.signing
import pytest

from ozra import _core
from receipt_builder import (
    ACTION_TAG,
    ALG,
    APPROVER,
    DECIDER,
    DECISION_TAG,
    MINIMAL,
    OPERATOR,
    action_receipt,
    body,
    content,
    entry,
    lifecycle_receipt,
    pub,
    sealed,
)

STRANGER = nacl.signing.SigningKey(b"\x07" * 32)
FRAMEWORKS = ["soc2", "iso27001", "nist_ai_rmf", "eu_ai_act", "hipaa"]


def gated(**changes) -> dict:
    """An action content whose policy rule fired."""
    return content(MINIMAL, policy={**MINIMAL["policy"], "rule_id": "gate-1"}, **changes)


def signed(content_, approver=None, operator=OPERATOR) -> dict:
    """Operator-signed (agent identity pinned); co-signed at L1 when an approver is given."""
    if approver is not None:
        content_ = {**content_, "trust_level": "L1"}
    return action_receipt(content_, approvers=[approver] if approver else [], operator=operator)


def lines(*receipts) -> str:
    return "".join(json.dumps(r, ensure_ascii=False) + "\n" for r in receipts)


def report(text="", **flags) -> dict:
    out = _core.build_compliance_report(text, **flags)
    assert isinstance(out, str)
    return json.loads(out)


def scores(r: dict) -> tuple:
    return (r["score"], *(f["score"] for f in r["frameworks"]))


REDACTED = {"mode": "destructive", "markers": [{"field_path": "fields.n", "algorithm": "drop", "commitment": ""}]}
EMPTY = _core.build_compliance_report("")
ALL_FLAGS = dict(audit_chain_verified=True, receipt_chain_verified=True, replay_cassette_present=True)


@pytest.mark.parametrize(
    "text, flags, detected, expected_scores",
    [
        pytest.param("", {}, [], (0, 0, 0, 0, 0, 0), id="empty"),
        pytest.param("", {"audit_chain_verified": True}, ["audit_chain"], (25, 20, 25, 17, 38, 25), id="audit-flag"),
        pytest.param(
            lines(signed(gated())), {}, ["signed_receipt", "policy_gate", "tofu_pin"], (65, 70, 75, 67, 50, 63),
            id="l0-receipt",
        ),
        pytest.param(
            lines(signed(gated(), approver=APPROVER)),
            {},
            ["signed_receipt", "approver_cosign", "policy_gate", "tofu_pin"],
            (70, 80, 75, 83, 50, 63),
            id="l1-receipt",
        ),
        pytest.param(
            lines(signed(gated()), signed(content(MINIMAL, redaction=REDACTED), approver=APPROVER)),
            ALL_FLAGS,
            ["signed_receipt", "approver_cosign", "policy_gate", "pre_sign_redaction", "tofu_pin", "audit_chain",
             "receipt_chain", "replay_cassette"],
            (100, 100, 100, 100, 100, 100),
            id="everything",
        ),
    ],
)
def test_worked_scores(text, flags, detected, expected_scores):
    r = report(text, **flags)
    assert r["evidence_detected"] == detected
    assert scores(r) == expected_scores
    assert [(f["framework"], f["total"]) for f in r["frameworks"]] == list(zip(FRAMEWORKS, [5, 4, 3, 4, 4]))
    assert r["controls_total"] == 20
    assert r["controls_met"] + r["controls_partial"] + r["controls_failed"] == 20
    for f in r["frameworks"]:
        assert f["met"] + f["partial"] + f["failed"] == f["total"]


def test_empty_report_fails_every_control():
    r = report("\n \t\r\n\u00a0\n")
    assert _core.build_compliance_report("\n \t\r\n\u00a0\n") == EMPTY
    assert (r["controls_met"], r["controls_partial"], r["controls_failed"]) == (0, 0, 20)
    assert {c["status"] for c in r["controls"]} == {"failed"}
    cc63 = next(c for c in r["controls"] if c["control_id"] == "CC6.3")
    # In evidence order, not the order the catalogue lists them.
    assert cc63["evidence_missing"] == ["signed_receipt", "approver_cosign", "policy_gate"]
    assert cc63["evidence_generated"] == []


def test_audit_flag_alone_makes_ten_controls_partial():
    r = report(audit_chain_verified=True)
    partial = [c["control_id"] for c in r["controls"] if c["status"] == "partial"]
    assert partial == ["CC7.2", "CC7.3", "A.8.15", "A.8.16", "MEASURE-2.7", "Art.12", "Art.12.1", "Art.15.4",
                       "164.312(b)", "164.312(c)(1)"]


def test_one_l0_receipt_meets_six_controls():
    r = report(lines(signed(gated())))
    met = [c["control_id"] for c in r["controls"] if c["status"] == "met"]
    assert met == ["CC6.1", "CC7.3", "A.8.16", "A.5.16", "GOVERN-1.2", "164.312(a)(1)"]
    assert (r["controls_met"], r["controls_partial"], r["controls_failed"]) == (6, 14, 0)


# The catalogue as the product documents it: id, framework, title, manual attestation.
CATALOGUE = [
    ("CC6.1", "soc2", "Logical access \u2014 identity is established before action",
     "OZRA pins the acting agent identity and signs every action, but the org must attest that the operator key is "
     "provisioned/rotated under an access-management policy."),
    ("CC6.3", "soc2", "Privileged/sensitive actions require authorization",
     "OZRA proves the gated action was human-cleared; the org must attest the approver roster maps to least-privilege "
     "roles."),
    ("CC7.2", "soc2", "Monitoring \u2014 security events are logged tamper-evidently",
     "OZRA produces a tamper-evident action log; the org must attest the log is monitored and alerts are triaged."),
    ("CC7.3", "soc2", "Evaluation of security events",
     "OZRA records the policy evaluation per action; the org must attest its evaluation procedures and escalation "
     "paths."),
    ("PI1.2", "soc2", "Processing integrity \u2014 inputs/outputs are complete and accurate",
     "OZRA makes the action byte-for-byte replayable; the org must attest replay was performed and matched "
     "expectations."),
    ("A.8.15", "iso27001", "Logging",
     "OZRA emits signed, hash-chained event records; the org must attest log retention and protection of logging "
     "facilities."),
    ("A.8.16", "iso27001", "Monitoring activities",
     "OZRA records anomalous-action gating; the org must attest a monitoring baseline and response."),
    ("A.5.16", "iso27001", "Identity management",
     "OZRA binds each action to a pinned identity; the org must attest the identity lifecycle (issue/rotate/revoke)."),
    ("A.8.10", "iso27001", "Information deletion / minimization",
     "OZRA redacts sensitive fields before signing; the org must attest its data-minimization and deletion "
     "schedules."),
    ("MEASURE-2.7", "nist_ai_rmf", "AI system actions are logged and traceable",
     "OZRA produces a traceable per-action record; the org must attest the traces feed its AI measurement process."),
    ("MANAGE-2.2", "nist_ai_rmf", "Mechanisms to supersede/disengage AI actions (human oversight)",
     "OZRA proves the human-in-the-loop gate fired and was cleared, and ships a signed runtime STOP registry (the "
     "Art.14 kill-switch) that disengages a session/workflow/account fail-closed on the next gated action; the org "
     "must attest operators are trained to exercise both."),
    ("GOVERN-1.2", "nist_ai_rmf", "Accountability structures \u2014 actions tie to a responsible identity",
     "OZRA attributes each action to a signing identity under a readable policy; the org must attest role "
     "accountability."),
    ("Art.12", "eu_ai_act", "Record-keeping (automatic logging over the system lifetime)",
     "OZRA automatically logs each action tamper-evidently with a pinned identity; the org must attest log coverage "
     "spans the system lifetime."),
    ("Art.12.1", "eu_ai_act", "Logs enable traceability of the system's functioning",
     "OZRA chains actions into an ordered, gapless session; the org must attest the chain is retained and "
     "reviewable."),
    ("Art.15", "eu_ai_act", "Accuracy, robustness \u2014 reproducibility of system behavior",
     "OZRA makes behavior byte-for-byte reproducible; the org must attest accuracy metrics against the replayed "
     "runs."),
    ("Art.15.4", "eu_ai_act", "Robustness against tampering of system outputs",
     "OZRA seals outputs in a tamper-evident chain and records content-guardrail detections (prompt-injection / "
     "jailbreak / tool-poisoning) in the signed receipt; the org must attest its incident process for detected "
     "tampering and adversarial content."),
    ("164.312(b)", "hipaa", "Audit controls \u2014 record and examine activity",
     "OZRA records and hash-chains ePHI-touching actions; the covered entity must attest regular audit-log review."),
    ("164.312(c)(1)", "hipaa", "Integrity \u2014 protect ePHI from improper alteration",
     "OZRA makes alteration detectable via signatures + chaining; the covered entity must attest integrity-monitoring "
     "procedures."),
    ("164.312(a)(1)", "hipaa", "Access control \u2014 unique identification of the actor",
     "OZRA binds each action to a unique pinned identity; the covered entity must attest user provisioning and "
     "emergency access."),
    ("164.514(a)", "hipaa", "De-identification / minimum necessary",
     "OZRA redacts identifiers before signing; the covered entity must attest the redaction set covers the 18 HIPAA "
     "identifiers."),
]

# Required evidence per control, in evidence order (what an empty report lists as missing).
REQUIRED = {
    "CC6.1": ["signed_receipt", "tofu_pin"],
    "CC6.3": ["signed_receipt", "approver_cosign", "policy_gate"],
    "CC7.2": ["signed_receipt", "audit_chain"],
    "CC7.3": ["signed_receipt", "policy_gate"],
    "PI1.2": ["signed_receipt", "replay_cassette"],
    "A.8.15": ["signed_receipt", "audit_chain"],
    "A.8.16": ["signed_receipt", "policy_gate"],
    "A.5.16": ["signed_receipt", "tofu_pin"],
    "A.8.10": ["signed_receipt", "pre_sign_redaction"],
    "MEASURE-2.7": ["signed_receipt", "audit_chain"],
    "MANAGE-2.2": ["signed_receipt", "approver_cosign", "policy_gate"],
    "GOVERN-1.2": ["signed_receipt", "policy_gate", "tofu_pin"],
    "Art.12": ["signed_receipt", "tofu_pin", "audit_chain"],
    "Art.12.1": ["signed_receipt", "receipt_chain"],
    "Art.15": ["signed_receipt", "replay_cassette"],
    "Art.15.4": ["signed_receipt", "audit_chain"],
    "164.312(b)": ["signed_receipt", "audit_chain"],
    "164.312(c)(1)": ["signed_receipt", "audit_chain"],
    "164.312(a)(1)": ["signed_receipt", "tofu_pin"],
    "164.514(a)": ["signed_receipt", "pre_sign_redaction"],
}


def grade(detected: set, control_id: str) -> tuple:
    required = REQUIRED[control_id]
    generated = [k for k in required if k in detected]
    missing = [k for k in required if k not in detected]
    status = "met" if not missing else "partial" if generated else "failed"
    return status, generated, missing


def test_controls_against_the_documented_catalogue():
    r = report()
    assert [(c["control_id"], c["framework"], c["title"], c["manual_attestation"]) for c in r["controls"]] == CATALOGUE
    assert {c["control_id"]: c["evidence_missing"] for c in r["controls"]} == REQUIRED


def test_l0_report_golden():
    """The whole report text, written out here with Python's own JSON writer."""
    detected = {"signed_receipt", "policy_gate", "tofu_pin"}
    controls = []
    for control_id, framework, title, attestation in CATALOGUE:
        status, generated, missing = grade(detected, control_id)
        controls.append(
            {
                "control_id": control_id,
                "framework": framework,
                "title": title,
                "status": status,
                "evidence_generated": generated,
                "evidence_missing": missing,
                "manual_attestation": attestation,
            }
        )
    frameworks = []
    for framework, score in zip(FRAMEWORKS, [70, 75, 67, 50, 63]):
        mine = [c["status"] for c in controls if c["framework"] == framework]
        frameworks.append(
            {
                "framework": framework,
                "total": len(mine),
                "met": mine.count("met"),
                "partial": mine.count("partial"),
                "failed": mine.count("failed"),
                "score": score,
            }
        )
    expected = {
        "evidence_detected": ["signed_receipt", "policy_gate", "tofu_pin"],
        "controls_total": 20,
        "controls_met": 6,
        "controls_partial": 14,
        "controls_failed": 0,
        "score": 65,
        "frameworks": frameworks,
        "controls": controls,
    }
    text = _core.build_compliance_report(lines(signed(gated())))
    assert text == json.dumps(expected, separators=(",", ":"), ensure_ascii=False)
    assert "\u2014" in text  # written raw, not escaped


def tampered(receipt: dict, change) -> dict:
    receipt = copy.deepcopy(receipt)
    change(receipt)
    return receipt


def flip_signature(r):
    sig = bytearray(base64.b64decode(r["signatures"][0]["signature"]))
    sig[0] ^= 1
    r["signatures"][0]["signature"] = base64.b64encode(bytes(sig)).decode()


GOOD = signed(gated())


@pytest.mark.parametrize(
    "receipt",
    [
        pytest.param(tampered(GOOD, flip_signature), id="bad-signature"),
        pytest.param(tampered(GOOD, lambda r: r["content"]["action"]["fields"].update(n=2)), id="hash-mismatch"),
        pytest.param(tampered(GOOD, lambda r: r.update(alg="ozra-action/v2+ed25519 ")), id="wrong-alg"),
        pytest.param(signed(gated(trust_level="L1")), id="trust-level-mismatch"),
        pytest.param(signed(gated(anchor_policy="required")), id="anchor-required"),
        pytest.param(
            signed(gated(time_anchor={"kind": "rfc3161", "token_b64": "AAAA", "tsa": "t", "anchored_hash": "00"})),
            id="failing-time-anchor",
        ),
        pytest.param(signed(gated(), approver=OPERATOR), id="self-approval"),
        pytest.param(
            tampered(signed(gated(), approver=APPROVER), lambda r: r["signatures"].pop()), id="l1-without-approver"
        ),
    ],
)
def test_a_receipt_that_does_not_verify_adds_nothing(receipt):
    assert _core.build_compliance_report(lines(receipt)) == EMPTY


@pytest.mark.parametrize(
    "extra",
    [
        pytest.param({}, id="empty-rule-id"),
        pytest.param({"redaction": {"mode": "destructive", "markers": []}}, id="no-markers"),
        pytest.param({"guardrail": {"findings": [], "decision": "block"}}, id="no-findings"),
    ],
)
def test_empty_records_add_nothing(extra):
    assert report(lines(signed(content(MINIMAL, **extra))))["evidence_detected"] == ["signed_receipt", "tofu_pin"]


def test_guardrail_findings_and_order_free_union():
    finding = {"category": "jailbreak", "surface": "tool_result", "pattern_id": "p", "severity": "malicious"}
    guarded = signed(content(MINIMAL, guardrail={"findings": [finding], "decision": "block"}))
    cosigned = signed(content(MINIMAL), approver=APPROVER)
    forged = tampered(GOOD, flip_signature)  # its policy rule must not count
    first = _core.build_compliance_report(lines(guarded, cosigned, forged))
    assert first == _core.build_compliance_report(lines(forged, cosigned, guarded))
    assert json.loads(first)["evidence_detected"] == ["signed_receipt", "approver_cosign", "tofu_pin", "content_guardrail"]
    art154 = next(c for c in json.loads(first)["controls"] if c["control_id"] == "Art.15.4")
    assert art154["status"] == "partial"  # content_guardrail only helps


def test_receipts_signed_by_any_key_are_credited():
    """Kept as designed: each receipt is verified against the keys it carries, no trusted key
    is given, and the report describes coverage without attesting who signed."""
    assert "any key" in _core.build_compliance_report.__doc__
    by_stranger = signed(gated(), operator=STRANGER)
    assert _core.build_compliance_report(lines(by_stranger)) == _core.build_compliance_report(lines(GOOD))
    # The pinned identity is not compared with the signer.
    pinned_other = sealed(gated(agent_identity=pub(APPROVER)))
    mismatched = {"alg": ALG, "content": pinned_other,
                  "signatures": [entry(STRANGER, "operator", ACTION_TAG, body(pinned_other))]}
    assert report(lines(mismatched))["evidence_detected"] == ["signed_receipt", "policy_gate", "tofu_pin"]
    # A lifecycle link is Valid at the trust level it states: an expired link at L1 credits
    # approver_cosign.
    expired = lifecycle_receipt("expired", [(DECIDER, DECISION_TAG, "approver")], trust_level="L1")
    assert report(lines(expired))["evidence_detected"] == ["signed_receipt", "approver_cosign"]


@pytest.mark.parametrize(
    "text, line, message",
    [
        pytest.param(lines(GOOD) + "\n{}\n", 3, "missing field `alg` at line 1 column 2", id="third-line-after-blank"),
        pytest.param("\ufeff" + json.dumps(GOOD), 1, "expected value at line 1 column 1", id="bom"),
        pytest.param(json.dumps(GOOD) + "\r\n\u00a0\r\n?", 3, "expected value at line 1 column 1", id="crlf-nbsp"),
    ],
)
def test_bad_line_is_a_value_error_with_its_number(text, line, message):
    with pytest.raises(ValueError) as caught:
        _core.build_compliance_report(text)
    assert caught.value.args == (f"receipts_jsonl line {line}: {message}",)


def test_line_rules():
    good = json.dumps(GOOD)
    expected = _core.build_compliance_report(good)
    assert json.loads(expected)["evidence_detected"] == ["signed_receipt", "policy_gate", "tofu_pin"]
    for text in ("\r\n  " + good + "  \r\n", "\u00a0\n\t\n" + good, good + "\n\u3000\n"):
        assert _core.build_compliance_report(text) == expected


def test_deep_nesting_is_refused_not_a_crash():
    deep = '{"alg":' + "[" * 100_000 + "]" * 100_000 + "}"
    with pytest.raises(ValueError, match=r"^receipts_jsonl line 1: "):
        _core.build_compliance_report(deep)


@pytest.mark.parametrize("bad", [None, 1, "yes", 0])
@pytest.mark.parametrize("flag", ["audit_chain_verified", "receipt_chain_verified", "replay_cassette_present"])
def test_flags_must_be_bool(flag, bad):
    with pytest.raises(TypeError):
        _core.build_compliance_report("", **{flag: bad})


def test_arguments_by_position_and_type():
    assert _core.build_compliance_report("", True, False, False) == _core.build_compliance_report(
        "", audit_chain_verified=True
    )
    with pytest.raises(TypeError):
        _core.build_compliance_report(b"")
