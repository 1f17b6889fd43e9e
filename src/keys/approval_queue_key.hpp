#pragma once
// The approval queue's key: the secret under which the queue names an action whose fields
// were redacted (pipeline/approval_key.hpp). It is derived from the operator's seed in a
// derivation of its own, so that only a holder of the operator key can compute such a name,
// or test a guess at a redacted value against one. Every process of a project derives the
// same key; a project with another operator key, or one whose key was rotated, another.
// It is wiped when dropped and never written or returned.
#include <string_view>

#include "crypto/secret.hpp"
#include "keys/ed25519_signer.hpp"

namespace ozra::keys {

// BLAKE3's derivation context for the key: used for nothing else.
inline constexpr std::string_view kApprovalQueueKeyContext = "ozra-approval-queue-key/v1";

crypto::SecretArray<32> derive_approval_queue_key(const Ed25519Signer& operator_key);

}  // namespace ozra::keys
