#include "keys/ed25519_signer.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "crypto/base64.hpp"
#include "crypto/sha2.hpp"
#include "platform/random.hpp"

namespace ozra::keys {
namespace {

// libsodium's secret key is seed || public key; it lives on the stack only while signing.
struct SecretKey {
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> bytes{};
    ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Values derived from the secret key while signing, wiped when the signature is done.
struct SigningScratch {
    std::array<std::uint8_t, 32> nonce{}, challenge{}, product{};
    ~SigningScratch() {
        sodium_memzero(nonce.data(), nonce.size());
        sodium_memzero(product.data(), product.size());
    }
};

void wipe(std::optional<std::array<std::uint8_t, 64>>& digest) {
    if (digest) sodium_memzero(digest->data(), digest->size());
}

}  // namespace

Ed25519Signer Ed25519Signer::from_seed(std::span<const std::uint8_t, 32> seed) {
    Ed25519Signer signer;
    std::copy(seed.begin(), seed.end(), signer.seed_.data());
    SecretKey sk;
    crypto_sign_seed_keypair(signer.public_key_.data(), sk.bytes.data(), signer.seed_.data());
    crypto_hash_sha512(signer.expanded_.data(), signer.seed_.data(), signer.seed_.size());
    signer.expanded_.data()[0] &= 248;
    signer.expanded_.data()[31] &= 127;
    signer.expanded_.data()[31] |= 64;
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

// RFC 8032's signing steps over libsodium's scalar and group operations, with the two
// hashes over the message done by OpenSSL, whose SHA-512 is about a third faster: for a
// message of a few kilobytes the hashes are most of a signature's cost. The result is
// the same signature, byte for byte; when OpenSSL cannot hash, libsodium signs alone.
Signature Ed25519Signer::sign_raw(std::span<const std::uint8_t> message) const {
    const std::uint8_t* scalar = expanded_.data();
    const std::span<const std::uint8_t> prefix(expanded_.data() + 32, 32);
    Signature sig{};
    SigningScratch s;
    auto nonce_hash = crypto::sha512_of_parts({prefix, message});
    if (nonce_hash) {
        crypto_core_ed25519_scalar_reduce(s.nonce.data(), nonce_hash->data());
        wipe(nonce_hash);
        // R = rB. Its only failure is r = 0, where it still writes the identity's encoding,
        // which is R then.
        (void)crypto_scalarmult_ed25519_base_noclamp(sig.data(), s.nonce.data());
        auto challenge_hash =
            crypto::sha512_of_parts({std::span<const std::uint8_t>(sig.data(), 32), public_key_, message});
        if (challenge_hash) {
            crypto_core_ed25519_scalar_reduce(s.challenge.data(), challenge_hash->data());
            crypto_core_ed25519_scalar_mul(s.product.data(), s.challenge.data(), scalar);
            crypto_core_ed25519_scalar_add(sig.data() + 32, s.product.data(), s.nonce.data());
            return sig;
        }
    }
    SecretKey sk;
    std::copy(seed_.data(), seed_.data() + seed_.size(), sk.bytes.begin());
    std::copy(public_key_.begin(), public_key_.end(), sk.bytes.begin() + 32);
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.bytes.data());
    return sig;
}

IdentitySignature Ed25519Signer::sign(std::span<const std::uint8_t> message) const {
    return IdentitySignature{"Ed25519", public_key_b64_, crypto::base64_encode(sign_raw(message))};
}

}  // namespace ozra::keys
