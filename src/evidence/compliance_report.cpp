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
    auto receipts = read_receipt_lines(receipts_jsonl);
    if (!receipts) {
        return std::unexpected(ComplianceFailure{
            ComplianceFailure::Kind::Input,
            "receipts_jsonl line " + std::to_string(receipts.error().line) + ": " + receipts.error().message});
    }
    auto catalogue = load_builtin_control_catalogue();
    if (!catalogue) {
        return std::unexpected(ComplianceFailure{ComplianceFailure::Kind::Catalogue,
                                                 "embedded control catalogue: " + catalogue.error().message()});
    }
    return write_compliance_report(grade_receipts(*catalogue, *receipts, flags, verdict));
}

}  // namespace ozra::evidence
