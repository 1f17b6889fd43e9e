#pragma once
// The compliance grader: what a set of verified receipts and the caller's three bundle-level
// facts prove, graded control by control against a catalogue, with the scores and the
// report's JSON form.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "evidence/control_catalogue.hpp"
#include "evidence/evidence_kind.hpp"
#include "json/record.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::evidence {

// Facts the grader cannot see in a receipt; the caller passes them only once proven.
struct GradeFlags {
    bool audit_chain_verified = false;
    bool receipt_chain_verified = false;
    bool replay_cassette_present = false;
};

// The evidence one receipt adds, given that it verified at `trust_level`. A receipt that
// does not verify adds nothing, so callers never call this for one.
EvidenceSet verified_receipt_evidence(const records::ActionContent& content, records::TrustLevel trust_level);

// The evidence the caller's flags add.
EvidenceSet flag_evidence(const GradeFlags& flags);

enum class ControlStatus : std::uint8_t { Met, Partial, Failed };

struct ControlGrade {
    std::string control_id;
    Framework framework = Framework::Soc2;
    std::string title;
    ControlStatus status = ControlStatus::Failed;
    std::vector<EvidenceKind> evidence_generated;  // required and detected
    std::vector<EvidenceKind> evidence_missing;    // required, not detected
    std::string manual_attestation;
};

struct FrameworkScore {
    Framework framework = Framework::Soc2;
    std::uint64_t total = 0;
    std::uint64_t met = 0;
    std::uint64_t partial = 0;
    std::uint64_t failed = 0;
    std::uint32_t score = 0;  // 0 to 100
};

struct ComplianceReport {
    std::vector<EvidenceKind> evidence_detected;
    std::uint64_t controls_total = 0;
    std::uint64_t controls_met = 0;
    std::uint64_t controls_partial = 0;
    std::uint64_t controls_failed = 0;
    std::uint32_t score = 0;               // 0 to 100
    std::vector<FrameworkScore> frameworks;  // fixed framework order; those without controls left out
    std::vector<ControlGrade> controls;      // catalogue order
};

// 100 × (met + partial/2) / counted, rounded half up, in unsigned integers; 0 when nothing
// is counted, never above 100.
std::uint32_t compliance_score(std::uint64_t met, std::uint64_t partial, std::uint64_t counted);

// Grades every control of `catalogue` against the evidence detected. Cannot fail.
ComplianceReport grade_evidence(const ControlCatalogue& catalogue, EvidenceSet detected);

// The trust level a receipt verified at, or none when it does not verify.
using ReceiptVerdict = std::optional<records::TrustLevel> (*)(const records::ActionReceipt&);

// The evidence one receipt adds once `verdict` has judged it on its own: none when it
// does not verify. The evidence of many receipts is the union of theirs, so receipts may be
// judged one at a time and dropped.
EvidenceSet judged_receipt_evidence(const records::ActionReceipt& receipt, ReceiptVerdict verdict);

// Each receipt judged by `verdict` on its own (order has no effect: the evidence is a
// union), the flags added, then every control graded. Cannot fail.
ComplianceReport grade_receipts(const ControlCatalogue& catalogue, std::span<const records::ActionReceipt> receipts,
                                const GradeFlags& flags, ReceiptVerdict verdict);

// Compact JSON, members in declaration order, non-ASCII text written as it is.
std::string write_compliance_report(const ComplianceReport& report);

}  // namespace ozra::evidence

namespace ozra::json {

template <>
inline constexpr auto enumeration<evidence::ControlStatus> =
    enum_names("ControlStatus", name("met", "Met"), name("partial", "Partial"), name("failed", "Failed"));

template <>
inline constexpr auto schema<evidence::ControlGrade> = record<evidence::ControlGrade>(
    "ControlGrade", required("control_id", &evidence::ControlGrade::control_id),
    required("framework", &evidence::ControlGrade::framework), required("title", &evidence::ControlGrade::title),
    required("status", &evidence::ControlGrade::status),
    required("evidence_generated", &evidence::ControlGrade::evidence_generated),
    required("evidence_missing", &evidence::ControlGrade::evidence_missing),
    required("manual_attestation", &evidence::ControlGrade::manual_attestation));

template <>
inline constexpr auto schema<evidence::FrameworkScore> = record<evidence::FrameworkScore>(
    "FrameworkScore", required("framework", &evidence::FrameworkScore::framework),
    required("total", &evidence::FrameworkScore::total), required("met", &evidence::FrameworkScore::met),
    required("partial", &evidence::FrameworkScore::partial), required("failed", &evidence::FrameworkScore::failed),
    required("score", &evidence::FrameworkScore::score));

template <>
inline constexpr auto schema<evidence::ComplianceReport> = record<evidence::ComplianceReport>(
    "ComplianceReport", required("evidence_detected", &evidence::ComplianceReport::evidence_detected),
    required("controls_total", &evidence::ComplianceReport::controls_total),
    required("controls_met", &evidence::ComplianceReport::controls_met),
    required("controls_partial", &evidence::ComplianceReport::controls_partial),
    required("controls_failed", &evidence::ComplianceReport::controls_failed),
    required("score", &evidence::ComplianceReport::score),
    required("frameworks", &evidence::ComplianceReport::frameworks),
    required("controls", &evidence::ComplianceReport::controls));

}  // namespace ozra::json
