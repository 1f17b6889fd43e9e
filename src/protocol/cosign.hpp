#pragma once
// Approver co-signing: an approver's signature over the body the operator signed, which
// already carries the approver's decision record and trust level L1. Co-signing appends
// the approver's entry and changes nothing else.
#include <expected>
#include <string>
#include <string_view>

#include "protocol/assemble_error.hpp"
#include "protocol/receipt_signer.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

// APPROVAL_SIGNING_DOMAIN followed by the canonical content bytes: the operator's signed
// bytes under the approver's tag.
std::string approval_payload(const records::ActionContent& content);

// The content is the body this approver decided on: it embeds a record equal to `record`
// in all five fields, claims L1, and its action hash is its own. Else ApprovalBodyMismatch.
std::expected<void, AssembleError> check_approver_binding(const records::ActionContent& content,
                                                          const records::ApproverRecord& record);

// Signs the approval payload with the approver's signer and appends its entries, relabelled
// "approver". Neither the key nor earlier approver entries are compared: the verifier
// refuses a co-signature by the operator's own key or a second approver entry.
std::expected<records::ActionReceipt, AssembleError> cosign_approval_with_key(const ReceiptSigner& approver,
                                                                               records::ActionReceipt receipt,
                                                                               const records::ApproverRecord& record);

// Checks a signature the approver made elsewhere over the approval payload and appends it
// as one approver entry with the operator entry's algorithm. Refuses a receipt without an
// operator entry (ApprovalBodyMismatch), the operator's own key (ApproverIsOperator) and a
// signature that does not verify (ApproverCosignInvalid).
std::expected<records::ActionReceipt, AssembleError> verify_detached_cosignature(records::ActionReceipt receipt,
                                                                                  const records::ApproverRecord& record,
                                                                                  std::string_view approver_public_key,
                                                                                  std::string_view detached_signature);

}  // namespace ozra::protocol
