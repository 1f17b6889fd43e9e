#pragma once
// The compliance report of a set of receipt lines: each receipt verified on its own, the
// valid ones and the caller's flags graded against the built-in control catalogue.
#include <expected>
#include <string>
#include <string_view>

#include "evidence/compliance_grader.hpp"

namespace ozra::evidence {

struct ComplianceFailure {
    enum class Kind {
        Input,      // a line is not a receipt: the caller's fault
        Catalogue,  // the built-in catalogue does not load: a defect of the module
    };
    Kind kind = Kind::Input;
    std::string message;  // "receipts_jsonl line N: ..." or "embedded control catalogue: ..."
};

// Reads the lines, then loads the built-in catalogue (so a bad line is reported first),
// grades and writes the report.
std::expected<std::string, ComplianceFailure> build_compliance_report(std::string_view receipts_jsonl,
                                                                      const GradeFlags& flags,
                                                                      ReceiptVerdict verdict);

}  // namespace ozra::evidence
