"""build_compliance_report against the same work done in Python, side by side in one run.

The baseline reads each receipt line with json.loads, recomputes the action hash (rfc8785
of the content without action_hash, then blake3), verifies the operator signature with
PyNaCl, collects the evidence kinds in a set and grades the catalogue (parsed once, ahead
of time) into the same report text. The module also parses and validates its built-in
catalogue on every call and runs the full receipt verifier. Goal for 2,000 signed receipts:
the ratio stays within 0.5. The one-receipt ratio shows the fixed cost of the per-call
catalogue; it has no goal.

    python bench/bench_compliance.py       # timings and ratios, one run
    pytest bench/bench_compliance.py       # the same pairs under pytest-benchmark
"""

import base64
import json
import pathlib

try:
    import tomllib
except ModuleNotFoundError:  # Python 3.10
    import tomli as tomllib

import blake3
import nacl.exceptions
import nacl.signing
import rfc8785

from bench_evidence_bundle import receipts_jsonl
from ozra import _core
from short_mode import sized
from timing import best_per_call

GOAL = 0.5
COUNT = sized(2_000, 5)  # the receipts of the comparison with a goal
ACTION_TAG = b"ozra-action/v1\x00"
KINDS = ["signed_receipt", "approver_cosign", "policy_gate", "pre_sign_redaction", "tofu_pin", "tsa_anchor",
         "audit_chain", "receipt_chain", "replay_cassette", "content_guardrail"]
FRAMEWORKS = ["soc2", "iso27001", "nist_ai_rmf", "eu_ai_act", "hipaa"]
CATALOGUE = tomllib.loads(
    (pathlib.Path(__file__).resolve().parents[1] / "data" / "controls.toml").read_text(encoding="utf-8")
)["control"]


def python_valid(receipt: dict) -> bool:
    content = receipt["content"]
    message = rfc8785.dumps({k: v for k, v in content.items() if k != "action_hash"})
    if blake3.blake3(message).hexdigest() != content["action_hash"]:
        return False
    operator = [s for s in receipt["signatures"] if s["key_id"] == "operator"]
    if len(operator) != 1:
        return False
    try:
        key = nacl.signing.VerifyKey(base64.b64decode(operator[0]["public_key"]))
        key.verify(ACTION_TAG + message, base64.b64decode(operator[0]["signature"]))
    except (nacl.exceptions.BadSignatureError, ValueError):
        return False
    return True


def score(met: int, partial: int, n: int) -> int:
    return 0 if n == 0 else min(((2 * met + partial) * 100 + n) // (2 * n), 100)


def python_report(text: str) -> str:
    detected = set()
    for line in text.split("\n"):
        if not line.strip():
            continue
        receipt = json.loads(line)
        if not python_valid(receipt):
            continue
        content = receipt["content"]
        detected.add("signed_receipt")
        if content["policy"]["rule_id"]:
            detected.add("policy_gate")
        if content["agent_identity"]:
            detected.add("tofu_pin")
    controls = []
    for row in CATALOGUE:
        required = [k for k in KINDS if k in row["evidence_required"]]
        generated = [k for k in required if k in detected]
        missing = [k for k in required if k not in detected]
        helps = set(row.get("evidence_helps", [])) & detected
        status = "met" if not missing else "partial" if generated or helps else "failed"
        controls.append({"control_id": row["id"], "framework": row["framework"], "title": row["title"],
                         "status": status, "evidence_generated": generated, "evidence_missing": missing,
                         "manual_attestation": row["manual_attestation"]})
    frameworks = []
    for framework in FRAMEWORKS:
        statuses = [c["status"] for c in controls if c["framework"] == framework]
        if statuses:
            met, partial = statuses.count("met"), statuses.count("partial")
            frameworks.append({"framework": framework, "total": len(statuses), "met": met, "partial": partial,
                               "failed": statuses.count("failed"), "score": score(met, partial, len(statuses))})
    statuses = [c["status"] for c in controls]
    met, partial = statuses.count("met"), statuses.count("partial")
    report = {"evidence_detected": [k for k in KINDS if k in detected], "controls_total": len(controls),
              "controls_met": met, "controls_partial": partial, "controls_failed": statuses.count("failed"),
              "score": score(met, partial, len(controls)), "frameworks": frameworks, "controls": controls}
    return json.dumps(report, separators=(",", ":"), ensure_ascii=False)


def main():
    for count, rounds in ((COUNT, 7), (1, 300)):
        text = receipts_jsonl(count)
        assert _core.build_compliance_report(text) == python_report(text)
        ours = best_per_call(lambda: _core.build_compliance_report(text), calls=1, rounds=rounds)
        python = best_per_call(lambda: python_report(text), calls=1, rounds=rounds)
        ratio = ours / python
        print(f"{count} receipt(s), {len(text) / count:.0f} bytes each")
        print(f"  build_compliance_report : {ours * 1e3:9.3f} ms")
        print(f"  Python baseline         : {python * 1e3:9.3f} ms")
        goal = f"(goal <= {GOAL})  {'met' if ratio <= GOAL else 'NOT met'}" if count > 1 else "(no goal)"
        print(f"  ratio                   : {ratio:9.3f}  {goal}")


def test_report_2000(benchmark):
    text = receipts_jsonl(COUNT)
    benchmark.group = "compliance 2000"
    benchmark.pedantic(_core.build_compliance_report, args=(text,), rounds=7)


def test_python_2000(benchmark):
    text = receipts_jsonl(COUNT)
    benchmark.group = "compliance 2000"
    benchmark.pedantic(python_report, args=(text,), rounds=7)


def test_report_1(benchmark):
    text = receipts_jsonl(1)
    benchmark.group = "compliance 1"
    benchmark(_core.build_compliance_report, text)


def test_python_1(benchmark):
    text = receipts_jsonl(1)
    benchmark.group = "compliance 1"
    benchmark(python_report, text)


if __name__ == "__main__":
    main()
