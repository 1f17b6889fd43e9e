/*
 * Decodes a base64 key text through one shared helper, then derives either the full BLAKE3 hex
 * digest or the shorter signer fingerprint from the same 32 bytes. Text that fails to decode, or
 * decodes to any other length, yields no fingerprint.
 */
#include "protocol/fingerprints.hpp"

#include <cstdint>
#include <span>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/blake3_digest.hpp"
#include "keys/fingerprint.hpp"

namespace ozra::protocol {
namespace {

std::optional<std::vector<std::uint8_t>> key_bytes(std::string_view public_key_b64) {
    auto bytes = crypto::base64_decode(public_key_b64);
    // The length is checked here, so both callers can build a fixed 32-byte span over the data
    // without reading past its end.
    if (!bytes || bytes->size() != 32) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::string> commitment_fingerprint_b64(std::string_view public_key_b64) {
    const auto bytes = key_bytes(public_key_b64);
    if (!bytes) return std::nullopt;
    return crypto::to_hex(crypto::blake3(std::span<const std::uint8_t>(*bytes)));
}

std::optional<std::string> signer_fingerprint_b64(std::string_view public_key_b64) {
    const auto bytes = key_bytes(public_key_b64);
    if (!bytes) return std::nullopt;
    return keys::signer_fingerprint_of(std::span<const std::uint8_t, 32>(bytes->data(), 32));
}

}  // namespace ozra::protocol
