/*
 * Grades a catalogue of controls against the set of evidence kinds found. Evidence comes from each
 * receipt a caller-supplied verdict accepts, with kinds added according to what its content holds,
 * plus three caller flags. Sets are merged by union, so order and repetition have no effect.
 * grade_evidence marks each control met, partial or failed, tallies the statuses overall and per
 * framework, and turns each tally into a 0 to 100 score. write_compliance_report serialises the
 * result as JSON.
 */
#include "evidence/compliance_grader.hpp"

#include <algorithm>
#include <array>

namespace ozra::evidence {

EvidenceSet verified_receipt_evidence(const records::ActionContent& content, records::TrustLevel trust_level) {
    EvidenceSet found;
    found.insert(EvidenceKind::SignedReceipt);
    // Only trust level L1 counts as an approver cosignature; other levels add nothing here.
    if (trust_level == records::TrustLevel::L1) found.insert(EvidenceKind::ApproverCosign);
    if (!content.policy.rule_id.empty()) found.insert(EvidenceKind::PolicyGate);
    // An empty marker list or findings list counts as absent, as do an empty rule id and an empty
    // agent identity.
    if (content.redaction && !content.redaction->markers.empty()) found.insert(EvidenceKind::PreSignRedaction);
    if (!content.agent_identity.empty()) found.insert(EvidenceKind::TofuPin);
    // A present anchor is part of what verified: one that fails makes the receipt not valid.
    if (content.time_anchor) found.insert(EvidenceKind::TsaAnchor);
    if (content.guardrail && !content.guardrail->findings.empty()) found.insert(EvidenceKind::ContentGuardrail);
    return found;
}

EvidenceSet flag_evidence(const GradeFlags& flags) {
    EvidenceSet found;
    if (flags.audit_chain_verified) found.insert(EvidenceKind::AuditChain);
    if (flags.receipt_chain_verified) found.insert(EvidenceKind::ReceiptChain);
    if (flags.replay_cassette_present) found.insert(EvidenceKind::ReplayCassette);
    return found;
}

std::uint32_t compliance_score(std::uint64_t met, std::uint64_t partial, std::uint64_t counted) {
    if (counted == 0) return 0;
    // A partial counts as half a met by doubling everything, and adding counted before dividing by
    // 2·counted rounds half up. For met 1, partial 0, counted 8: (200 + 8) / 16 = 13 (12.5 rounded
    // up). For met 1, partial 1, counted 3: (300 + 3) / 6 = 50.
    const std::uint64_t score = ((2 * met + partial) * 100 + counted) / (2 * counted);
    // The cap matters only when met + partial exceeds counted; a Tally never passes such values.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(score, 100));
}

namespace {

struct Tally {
    std::uint64_t total = 0;
    std::uint64_t met = 0;
    std::uint64_t partial = 0;
    std::uint64_t failed = 0;

    void add(ControlStatus status) {
        ++total;
        switch (status) {
            case ControlStatus::Met: ++met; break;
            case ControlStatus::Partial: ++partial; break;
            case ControlStatus::Failed: ++failed; break;
        }
    }
    std::uint32_t score() const { return compliance_score(met, partial, total); }
};

ControlGrade grade_control(const Control& control, EvidenceSet detected) {
    // A control is met when every required kind was detected, and partial when at least one
    // required kind or any kind under helps was detected. Otherwise it is failed. A control with
    // no required kinds has nothing missing and is therefore met.
    const EvidenceSet generated = control.required & detected;
    const EvidenceSet missing = control.required - detected;
    ControlStatus status = ControlStatus::Failed;
    if (missing.empty()) status = ControlStatus::Met;
    else if (!generated.empty() || !(control.helps & detected).empty()) status = ControlStatus::Partial;
    return ControlGrade{control.id,     control.framework, control.title, status, generated.list(), missing.list(),
                        control.manual_attestation};
}

}  // namespace

ComplianceReport grade_evidence(const ControlCatalogue& catalogue, EvidenceSet detected) {
    ComplianceReport report;
    report.evidence_detected = detected.list();
    report.controls.reserve(catalogue.size());
    Tally overall;
    // Indexed by each control's framework cast to size_t, so every framework value must be below
    // kFrameworks.size().
    std::array<Tally, kFrameworks.size()> by_framework{};
    for (const Control& control : catalogue) {
        report.controls.push_back(grade_control(control, detected));
        const ControlStatus status = report.controls.back().status;
        overall.add(status);
        by_framework[static_cast<std::size_t>(control.framework)].add(status);
    }
    report.controls_total = overall.total;
    report.controls_met = overall.met;
    report.controls_partial = overall.partial;
    report.controls_failed = overall.failed;
    report.score = overall.score();
    // Frameworks are reported in kFrameworks order, not catalogue order, and one without controls
    // is skipped rather than given score 0.
    for (Framework framework : kFrameworks) {
        const Tally& t = by_framework[static_cast<std::size_t>(framework)];
        if (t.total == 0) continue;
        report.frameworks.push_back(FrameworkScore{framework, t.total, t.met, t.partial, t.failed, t.score()});
    }
    return report;
}

EvidenceSet judged_receipt_evidence(const records::ActionReceipt& receipt, ReceiptVerdict verdict) {
    // The verdict alone decides: a receipt it rejects contributes the empty set, not even
    // SignedReceipt.
    if (auto level = verdict(receipt)) return verified_receipt_evidence(receipt.content, *level);
    return {};
}

ComplianceReport grade_receipts(const ControlCatalogue& catalogue, std::span<const records::ActionReceipt> receipts,
                                const GradeFlags& flags, ReceiptVerdict verdict) {
    EvidenceSet detected;
    // Union over receipts, so a kind found in any accepted receipt counts once.
    for (const records::ActionReceipt& receipt : receipts) detected |= judged_receipt_evidence(receipt, verdict);
    detected |= flag_evidence(flags);
    return grade_evidence(catalogue, detected);
}

std::string write_compliance_report(const ComplianceReport& report) {
    std::string out;
    out.reserve(8192);  // the built-in catalogue's report, written without regrowing
    json::write(out, report);
    return out;
}

}  // namespace ozra::evidence
