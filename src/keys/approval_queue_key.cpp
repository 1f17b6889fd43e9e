/*
 * Derives the approval queue's key from the operator's seed by BLAKE3 under its own context.
 */
#include "keys/approval_queue_key.hpp"

#include "crypto/blake3_digest.hpp"

namespace ozra::keys {

crypto::SecretArray<32> derive_approval_queue_key(const Ed25519Signer& operator_key) {
    return crypto::blake3_derive_key(kApprovalQueueKeyContext, operator_key.seed());
}

}  // namespace ozra::keys
