#include "keys/ed25519_signer.hpp"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "crypto/base64.hpp"
#include "platform/random.hpp"

namespace ozra::keys {
namespace {

// libsodium's secret key is seed || public key; it lives on the stack only while signing.
struct SecretKey {
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> bytes{};
    ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

Ed25519Signer Ed25519Signer::from_seed(std::span<const std::uint8_t, 32> seed) {
    Ed25519Signer signer;
    std::copy(seed.begin(), seed.end(), signer.seed_.begin());
    SecretKey sk;
    crypto_sign_seed_keypair(signer.public_key_.data(), sk.bytes.data(), signer.seed_.data());
    signer.public_key_b64_ = crypto::base64_encode(signer.public_key_);
    return signer;
}

Ed25519Signer Ed25519Signer::generate() {
    Seed seed{};
    platform::random_bytes(seed);
    Ed25519Signer signer = from_seed(seed);
    sodium_memzero(seed.data(), seed.size());
    return signer;
}

Ed25519Signer::Ed25519Signer(Ed25519Signer&& other) noexcept
    : public_key_b64_(std::move(other.public_key_b64_)), public_key_(other.public_key_), seed_(other.seed_) {
    sodium_memzero(other.seed_.data(), other.seed_.size());
}

Ed25519Signer& Ed25519Signer::operator=(Ed25519Signer&& other) noexcept {
    if (this != &other) {
        public_key_b64_ = std::move(other.public_key_b64_);
        public_key_ = other.public_key_;
        seed_ = other.seed_;
        sodium_memzero(other.seed_.data(), other.seed_.size());
    }
    return *this;
}

Ed25519Signer::~Ed25519Signer() { sodium_memzero(seed_.data(), seed_.size()); }

Signature Ed25519Signer::sign_raw(std::span<const std::uint8_t> message) const {
    SecretKey sk;
    std::copy(seed_.begin(), seed_.end(), sk.bytes.begin());
    std::copy(public_key_.begin(), public_key_.end(), sk.bytes.begin() + 32);
    Signature sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.bytes.data());
    return sig;
}

IdentitySignature Ed25519Signer::sign(std::span<const std::uint8_t> message) const {
    return IdentitySignature{"Ed25519", public_key_b64_, crypto::base64_encode(sign_raw(message))};
}

}  // namespace ozra::keys
