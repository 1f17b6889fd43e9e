#pragma once
// The written forms of a chain verdict: its variant name, and its one-line diagnostic text
//   Valid { length: 3 }
//   ContentTamper { seq: 2, reason: HashMismatch }
//   LinkBroken { seq: 1, detail: "non-genesis receipt carries no chain block" }
//   Empty
//   DoubleTerminal { seq: 5, first: Denied, second: Expired }
//   KeyInBothRoles { seq: 4, key: "K", detail: "the producer root and the signer of ..." }
// Receipt kinds and roles by their CamelCase names, the receipt verdict in its own
// diagnostic form, texts quoted.
#include <string>
#include <string_view>

#include "protocol/chain_outcome.hpp"

namespace ozra::protocol {

// The variant's name, as "kind" in the chain verdict dict.
std::string_view chain_outcome_name(const ChainOutcome& outcome);

// Appends the diagnostic text to `out`.
void chain_outcome_debug(std::string& out, const ChainOutcome& outcome);

inline std::string chain_outcome_debug(const ChainOutcome& outcome) {
    std::string out;
    chain_outcome_debug(out, outcome);
    return out;
}

}  // namespace ozra::protocol
