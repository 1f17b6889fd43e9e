#pragma once
// The three written forms of a receipt verdict, each fixed to the character:
//   code        "Valid", "HashMismatch", "Malformed:{text}", "ThresholdNotMet:have=1,need=2"
//   detail      what a verdict dict carries under "detail": the text, the SignError's
//               display text, "embedded=L1 derived=L0", "have=1 need=2"; none for Valid
//               and for the variants without a payload
//   diagnostic  one line: Valid(L1), Malformed("quoted"), InvalidSignature(VerificationFailed),
//               TrustLevelMismatch { embedded: L1, derived: L0 }
#include <optional>
#include <string>
#include <string_view>

#include "protocol/verdict.hpp"

namespace ozra::protocol {

// The variant's name, as "kind" in the verdict dict.
std::string_view verify_outcome_name(const VerifyOutcome& outcome);

std::string verify_outcome_code(const VerifyOutcome& outcome);

std::optional<std::string> verify_outcome_detail(const VerifyOutcome& outcome);

// Appends the diagnostic text to `out`.
void verify_outcome_debug(std::string& out, const VerifyOutcome& outcome);

inline std::string verify_outcome_debug(const VerifyOutcome& outcome) {
    std::string out;
    verify_outcome_debug(out, outcome);
    return out;
}

// "L0" or "L1".
std::string_view trust_level_text(records::TrustLevel level);

}  // namespace ozra::protocol
