#include "evidence/compliance_report.hpp"

#include "evidence/receipt_lines.hpp"

namespace ozra::evidence {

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
