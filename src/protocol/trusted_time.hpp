#pragma once
// The trusted time a verified receipt carries: the genTime of its RFC 3161 time anchor,
// only when the receipt's verdict is Valid and the anchor verifies against the content's
// recomputed anchored hash. An action receipt's anchor already verified inside its Valid
// verdict; a lifecycle receipt's is judged only here, and one that fails leaves the verdict
// Valid without a trusted time.
#include <optional>
#include <string>

#include "protocol/verdict.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

std::optional<std::string> trusted_gen_time(const records::ActionReceipt& receipt, const VerifyOutcome& verdict);

}  // namespace ozra::protocol
