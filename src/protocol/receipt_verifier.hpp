#pragma once
// Offline verification of one receipt from the receipt alone. An action receipt is checked
// in full: algorithm, version, content hash, signature roles, the operator's and the
// approvers' signatures (one approver or a k-of-n quorum), self-approval, the claimed trust
// level, redaction markers, the time anchor and the payment mandate. A lifecycle receipt
// is checked by its link rules (lifecycle_link.hpp) and nothing else. The first failed
// check decides the verdict.
#include "protocol/verdict.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

VerifyOutcome verify_receipt(const records::ActionReceipt& receipt);

// The same verdict. When it is Valid for an operator-only or single-approver action
// receipt, `action_signer` is set to the operator's entry: the one entry whose signature
// under the action domain over the canonical content bytes verified. It stays null
// otherwise (a quorum's operator signs other bytes; lifecycle receipts answer to their link
// rules).
VerifyOutcome verify_receipt(const records::ActionReceipt& receipt, const records::SignatureEntry*& action_signer);

}  // namespace ozra::protocol
