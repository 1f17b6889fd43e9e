#pragma once
// The compliance report of a set of receipt lines: each receipt verified on its own, the
// valid ones and the caller's flags graded against the built-in control catalogue.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "evidence/compliance_grader.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::evidence {

struct ComplianceFailure {
    enum class Kind {
        Input,      // a line is not a receipt: the caller's fault
        Catalogue,  // the built-in catalogue does not load: a defect of the module
    };
    Kind kind = Kind::Input;
    std::string message;  // "receipts_jsonl line N: ..." or "embedded control catalogue: ..."
};

// The trust level a receipt verified at, or none when it does not verify.
using ReceiptVerdict = std::optional<records::TrustLevel> (*)(const records::ActionReceipt&);

// Reads the lines (each receipt judged by `verdict` as it is read), then loads the catalogue,
// grades and writes the report. Receipts are verified only against the keys they carry, so
// the report credits a receipt signed by any key: it describes coverage, it attests nothing.
std::expected<std::string, ComplianceFailure> build_compliance_report(std::string_view receipts_jsonl,
                                                                      const GradeFlags& flags,
                                                                      ReceiptVerdict verdict);

}  // namespace ozra::evidence
