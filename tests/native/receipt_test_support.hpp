#pragma once
// Keys and signatures for receipts built inside the native tests.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "keys/ed25519_signer.hpp"
#include "protocol/content_hash.hpp"
#include "records/receipt_envelope.hpp"

namespace receipt_test {

// The signer whose seed is 32 bytes of `fill`.
inline ozra::keys::Ed25519Signer key(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(fill);
    return ozra::keys::Ed25519Signer::from_seed(seed);
}

// Appends the signer's entry over `domain` and the content's canonical bytes.
inline void sign(ozra::records::ActionReceipt& receipt, const ozra::keys::Ed25519Signer& signer,
                 std::string_view domain, std::string key_id = "any") {
    const std::string message = std::string(domain) + ozra::protocol::canonical_content_bytes(receipt.content);
    auto made = signer.sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    receipt.signatures.push_back({made.algorithm, std::move(key_id), made.public_key, made.signature, {}, {}});
}

}  // namespace receipt_test
