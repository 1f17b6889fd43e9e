#pragma once
// The two fingerprints of an Ed25519 public key given as standard base64 of its 32 bytes.
// A text that is not strict padded base64 of exactly 32 bytes has neither. Any 32 bytes
// have both, curve point or not.
#include <optional>
#include <string>
#include <string_view>

namespace ozra::protocol {

// BLAKE3 of the 32 raw key bytes, all 64 lowercase hex digits, no prefix: the `signer_fpr`
// of commitment envelopes.
std::optional<std::string> commitment_fingerprint_b64(std::string_view public_key_b64);

// "ozra:" and the first 32 of those digits, 37 characters in all.
std::optional<std::string> signer_fingerprint_b64(std::string_view public_key_b64);

}  // namespace ozra::protocol
