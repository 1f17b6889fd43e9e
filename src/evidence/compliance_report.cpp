#include "evidence/compliance_report.hpp"

#include "evidence/receipt_lines.hpp"

namespace ozra::evidence {

std::expected<std::string, ComplianceFailure> build_compliance_report(std::string_view receipts_jsonl,
                                                                      const GradeFlags& flags,
                                                                      ReceiptVerdict verdict) {
    // Judged as each line is read: the receipts themselves are not kept.
    EvidenceSet detected;
    auto read = visit_receipt_lines(receipts_jsonl, [&](records::ActionReceipt&& receipt) {
        if (auto level = verdict(receipt)) detected |= verified_receipt_evidence(receipt.content, *level);
    });
    if (!read) {
        return std::unexpected(ComplianceFailure{
            ComplianceFailure::Kind::Input,
            "receipts_jsonl line " + std::to_string(read.error().line) + ": " + read.error().message});
    }
    auto catalogue = load_builtin_control_catalogue();
    if (!catalogue) {
        return std::unexpected(ComplianceFailure{ComplianceFailure::Kind::Catalogue,
                                                 "embedded control catalogue: " + catalogue.error().message()});
    }
    detected |= flag_evidence(flags);
    return write_compliance_report(grade_evidence(*catalogue, detected));
}

}  // namespace ozra::evidence
