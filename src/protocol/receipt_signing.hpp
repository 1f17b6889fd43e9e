#pragma once
// Turning an action content into a signed receipt bound to its signer.
#include <expected>

#include "protocol/assemble_error.hpp"
#include "protocol/receipt_signer.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

// Binds the content to the signer's first public key (`agent_identity`), sets its action
// hash, and signs ACTION_SIGNING_DOMAIN followed by the canonical content bytes. Nothing
// else in the content is touched. The receipt carries the signer's algorithm, its entries
// in order and no transparency proofs. Fails with NoPublicKey when the signer has no key
// (before anything is signed), or with whatever `sign` reports.
std::expected<records::ActionReceipt, AssembleError> assemble_action_receipt(const ReceiptSigner& signer,
                                                                              records::ActionContent content);

}  // namespace ozra::protocol
