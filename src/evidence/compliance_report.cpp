/*
 * Produces the compliance report's JSON from a stream of JSONL receipts. Each receipt is judged by
 * the given verdict as it is read, and its evidence is merged into one set. A read failure stops
 * with an Input failure naming the line. Otherwise the built-in catalogue is loaded, the flags'
 * evidence is added and every control is graded. verified_trust_level is a verdict that accepts a
 * receipt only when protocol verification returns Valid, and yields the trust level it carries.
 */
#include "evidence/compliance_report.hpp"

#include <variant>

#include "evidence/receipt_lines.hpp"
#include "protocol/receipt_verifier.hpp"

namespace ozra::evidence {

std::optional<records::TrustLevel> verified_trust_level(const records::ActionReceipt& receipt) {
    const protocol::VerifyOutcome outcome = protocol::verify_receipt(receipt);
    if (const auto* valid = std::get_if<protocol::VerifyOutcome::Valid>(&outcome.value)) return valid->trust_level;
    return std::nullopt;
}

std::expected<std::string, ComplianceFailure> build_compliance_report(std::string_view receipts_jsonl,
                                                                      const GradeFlags& flags,
                                                                      ReceiptVerdict verdict) {
    // Each receipt is judged as soon as it is read and then dropped: a report over a long
    // history holds one receipt, not all of them.
    EvidenceSet detected;
    auto read = visit_receipt_lines(receipts_jsonl, [&](records::ActionReceipt&& receipt) {
        detected |= judged_receipt_evidence(receipt, verdict);
    });
    // Reading is checked before the catalogue loads, so bad input is reported as an Input failure
    // even when the catalogue would also fail.
    if (!read) {
        return std::unexpected(ComplianceFailure{
            ComplianceFailure::Kind::Input,
            "receipts_jsonl line " + std::to_string(read.error().line) + ": " + read.error().message});
    }
    auto catalogue = load_builtin_control_catalogue();
    // A catalogue that fails to load yields a Catalogue failure, which keeps it apart from
    // problems in the caller's receipts.
    if (!catalogue) {
        return std::unexpected(ComplianceFailure{ComplianceFailure::Kind::Catalogue,
                                                 "embedded control catalogue: " + catalogue.error().message()});
    }
    detected |= flag_evidence(flags);
    return write_compliance_report(grade_evidence(*catalogue, detected));
}

}  // namespace ozra::evidence
