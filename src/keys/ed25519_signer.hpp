#pragma once
// The in-memory form of every signing key: a 32-byte Ed25519 seed with its public key.
// Move-only; the seed and what is derived from it are wiped when the signer is dropped.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "crypto/secret.hpp"

namespace ozra::keys {

using Seed = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

struct IdentitySignature {
    std::string algorithm;   // always "Ed25519"
    std::string public_key;  // base64, 44 characters
    std::string signature;   // base64, 88 characters
};

class Ed25519Signer {
public:
    // Every 32-byte value is a valid seed. The seed is copied.
    static Ed25519Signer from_seed(std::span<const std::uint8_t, 32> seed);
    // A fresh seed from the operating system's random source (internal failure if it fails).
    static Ed25519Signer generate();

    Ed25519Signer(Ed25519Signer&& other) noexcept = default;  // the source's secrets are wiped
    Ed25519Signer& operator=(Ed25519Signer&& other) noexcept = default;
    Ed25519Signer(const Ed25519Signer&) = delete;
    Ed25519Signer& operator=(const Ed25519Signer&) = delete;
    ~Ed25519Signer() = default;

    const std::string& public_key_b64() const { return public_key_b64_; }
    const PublicKey& public_key() const { return public_key_; }

    // Pure Ed25519 (RFC 8032 section 5.1.6) over the message exactly as given.
    Signature sign_raw(std::span<const std::uint8_t> message) const;
    IdentitySignature sign(std::span<const std::uint8_t> message) const;

    // The secret seed, for sealing it into a key file and for the keys derived from it
    // (keys/approval_queue_key.hpp). Never hand it to anyone else.
    std::span<const std::uint8_t, 32> seed() const { return seed_.span(); }

private:
    Ed25519Signer() = default;
    std::string public_key_b64_;
    PublicKey public_key_{};
    crypto::SecretArray<32> seed_;
    // SHA-512 of the seed: the clamped secret scalar, then the prefix that derives each
    // signature's nonce. Kept so that a signature does not hash the seed again.
    crypto::SecretArray<64> expanded_;
};

// The operating-system random source behind one seam (see platform/random.hpp).
inline Ed25519Signer generate_identity_key() { return Ed25519Signer::generate(); }
inline Ed25519Signer identity_key_from_seed(std::span<const std::uint8_t, 32> seed) {
    return Ed25519Signer::from_seed(seed);
}

}  // namespace ozra::keys
