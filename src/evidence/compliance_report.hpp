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

// The receipt verifier's verdict reduced to what the grader needs: the trust level of a
// Valid receipt. The receipt is verified on its own, against the public keys it carries.
std::optional<records::TrustLevel> verified_trust_level(const records::ActionReceipt& receipt);

// Reads the lines, judging each receipt as it is read and keeping only the evidence found,
// then loads the built-in catalogue (so a bad line is reported first), grades and writes
// the report. With the receipt verifier as the judge, a receipt signed by any key counts:
// no trusted key is given, and the report describes coverage without attesting who signed.
std::expected<std::string, ComplianceFailure> build_compliance_report(
    std::string_view receipts_jsonl, const GradeFlags& flags, ReceiptVerdict verdict = &verified_trust_level);

}  // namespace ozra::evidence
