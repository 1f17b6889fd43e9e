/*
 * Builds a key's fingerprint by hashing its raw public key with BLAKE3 and keeping sixteen bytes
 * as hex.
 */
#include "keys/fingerprint.hpp"

#include "crypto/blake3_digest.hpp"

namespace ozra::keys {

std::string signer_fingerprint_of(std::span<const std::uint8_t, 32> public_key) {
    const crypto::Digest digest = crypto::blake3(std::span<const std::uint8_t>(public_key));
    return "ozra:" + crypto::to_hex(std::span(digest).first<16>());
}

}  // namespace ozra::keys
