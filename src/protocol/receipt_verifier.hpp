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

}  // namespace ozra::protocol
