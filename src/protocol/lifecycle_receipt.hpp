#pragma once
// One receipt of any kind judged on its own, as a session chain judges each of its
// receipts before looking at links: an action receipt (no kind, or `action`) by the receipt
// verifier, every other kind by its lifecycle-link rules.
#include <optional>

#include "protocol/chain_outcome.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

struct SessionReceiptCheck {
    std::optional<ChainOutcome> finding;  // ContentTamper or RoleViolation, at the receipt's seq
    // With no finding: the first signature entry, in list order, that verifies under the
    // receipt's own signing domain (lifecycle_signing_domain) over its canonical bytes.
    // Null when the check did not establish it (a quorum receipt): then it has to be looked
    // for.
    const records::SignatureEntry* signer = nullptr;
};

SessionReceiptCheck check_session_receipt(const records::ActionReceipt& receipt);

// The entry that signed a receipt for its role, given its check: the one the check found,
// or for a quorum action receipt (whose operator signs other bytes) its operator entry.
// Null when the check has a finding.
const records::SignatureEntry* role_signer(const records::ActionReceipt& receipt, const SessionReceiptCheck& checked);

// The verdict verify_receipt gives the same receipt, from its session check's finding:
// Valid with the written trust level when there is none (an action receipt's earned level
// equals it), a ContentTamper's reason, a RoleViolation as Malformed with its detail.
VerifyOutcome receipt_verdict(const records::ActionReceipt& receipt, const std::optional<ChainOutcome>& finding);

// The finding alone: none when the receipt holds.
inline std::optional<ChainOutcome> open_lifecycle_receipt(const records::ActionReceipt& receipt) {
    return check_session_receipt(receipt).finding;
}

}  // namespace ozra::protocol
