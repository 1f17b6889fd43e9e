/*
 * Computes SHA-256 in one shot or in pieces through an EVP context kept behind State, so the
 * header needs no OpenSSL types. Each library failure panics instead of returning, so callers
 * always receive 32 octets.
 */
#include "crypto/sha256.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/panic.hpp"

namespace ozra::crypto {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> out{};
    if (SHA256(bytes.data(), bytes.size(), out.data()) == nullptr) panic("SHA-256 digest failed");
    return out;
}

struct Sha256Stream::State {
    // Freed with the stream; EVP_MD_CTX_free wipes it.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

namespace {

void start(EVP_MD_CTX* context) {
    // A null context from EVP_MD_CTX_new also panics here, so update and finish can use the
    // context without checking.
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) panic("SHA-256 digest failed");
}

}  // namespace

// The context is started at construction, so update may be called at once.
Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { start(state_->context.get()); }

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1) panic("SHA-256 digest failed");
}

std::array<std::uint8_t, 32> Sha256Stream::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context.get(), out.data(), &length) != 1 || length != out.size()) {
        panic("SHA-256 digest failed");
    }
    // Restarting after the final step lets the same stream hash a new input: the next update
    // begins an empty digest.
    start(state_->context.get());
    return out;
}

}  // namespace ozra::crypto
