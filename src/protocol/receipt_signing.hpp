#pragma once
// Turning an action content into a signed receipt bound to its signer.
#include <expected>
#include <string_view>

#include "protocol/assemble_error.hpp"
#include "keys/ed25519_signer.hpp"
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

// A session lifecycle link: sets the content's action hash and signs `domain` followed by
// the canonical content bytes with `key`, as one Ed25519 entry under `key_id`. The content
// is otherwise taken as it is (its identity included). Cannot fail.
records::ActionReceipt sign_chain_link(const keys::Ed25519Signer& key, std::string_view key_id, std::string_view domain,
                                       records::ActionContent content);

}  // namespace ozra::protocol
