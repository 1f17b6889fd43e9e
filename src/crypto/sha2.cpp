/*
 * Computes SHA-2 digests through OpenSSL: sha2_digest uses the one-shot function sized for the
 * chosen variant, while sha512_of_parts feeds several buffers into one EVP context so they hash as
 * if joined.
 */
#include "crypto/sha2.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

namespace ozra::crypto {

std::vector<std::uint8_t> sha2_digest(Sha2 which, std::span<const std::uint8_t> bytes) {
    switch (which) {
        case Sha2::Sha256: {
            std::vector<std::uint8_t> out(SHA256_DIGEST_LENGTH);
            SHA256(bytes.data(), bytes.size(), out.data());
            return out;
        }
        case Sha2::Sha384: {
            std::vector<std::uint8_t> out(SHA384_DIGEST_LENGTH);
            SHA384(bytes.data(), bytes.size(), out.data());
            return out;
        }
        // Sha512 breaks out to the code after the switch, so every path returns a digest.
        case Sha2::Sha512: break;
    }
    std::vector<std::uint8_t> out(SHA512_DIGEST_LENGTH);
    SHA512(bytes.data(), bytes.size(), out.data());
    return out;
}

std::optional<std::array<std::uint8_t, 64>> sha512_of_parts(std::initializer_list<std::span<const std::uint8_t>> parts) {
    // Fetched once: an implicit fetch on every call costs a lookup under a lock.
    static EVP_MD* const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    if (sha512 == nullptr) return std::nullopt;
    // Freeing the context wipes its state, which may hold secret input.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), sha512, nullptr) != 1) return std::nullopt;
    for (std::span<const std::uint8_t> part : parts)
        if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return std::nullopt;
    std::array<std::uint8_t, 64> out{};
    unsigned int length = 0;
    // The length check ensures all 64 octets of `out` were written.
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != out.size()) return std::nullopt;
    return out;
}

}  // namespace ozra::crypto
