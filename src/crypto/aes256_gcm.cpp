/*
 * Seals and opens AES-256-GCM messages through OpenSSL's EVP interface, with the output laid out
 * as ciphertext followed by the 16-byte tag. Both directions use a fresh context per call and the
 * same order of steps: key and nonce first, then associated data fed with no output buffer, then
 * the text, then the final step. Sealing reads the tag after the final step, while opening must
 * set the expected tag before it. Every failure returns early, and the context's unique_ptr frees
 * it on each of those paths.
 */
#include "crypto/aes256_gcm.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "crypto/openssl_error.hpp"

namespace ozra::crypto {
namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// OpenSSL's update calls take lengths as int, so sizes above INT_MAX are refused before any cast
// to int.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> aes256gcm_seal(std::span<const std::uint8_t, 32> key,
                                                                     std::span<const std::uint8_t, 12> nonce,
                                                                     std::span<const std::uint8_t> associated,
                                                                     std::span<const std::uint8_t> plaintext) {
    if (!fits_int(associated.size()) || !fits_int(plaintext.size())) return std::unexpected(std::string("input too long"));
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::unexpected(openssl_error("cannot create cipher context"));
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
        return std::unexpected(openssl_error("cannot key AES-256-GCM"));
    }
    // GCM output is as long as its input, so the ciphertext fills the first plaintext.size() bytes
    // and the tag the last 16: 5 bytes of plaintext give a vector of 21.
    std::vector<std::uint8_t> out(plaintext.size() + kAesGcmTagBytes);
    int n = 0;
    // A null output pointer makes OpenSSL take these bytes as associated data, which is
    // authenticated but not encrypted; empty associated data skips the call.
    if (!associated.empty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, associated.data(), static_cast<int>(associated.size())) != 1) {
        return std::unexpected(openssl_error("AES-256-GCM failed"));
    }
    int written = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
            return std::unexpected(openssl_error("AES-256-GCM failed"));
        }
        written = n;
    }
    // In GCM the final call adds no ciphertext but completes the tag, which can only be read after
    // it; the tag is written right after the ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagBytes),
                            out.data() + plaintext.size()) != 1) {
        return std::unexpected(openssl_error("AES-256-GCM failed"));
    }
    return out;
}

std::expected<SecretBytes, GcmOpenError> aes256gcm_open(std::span<const std::uint8_t, 32> key,
                                                        std::span<const std::uint8_t, 12> nonce,
                                                        std::span<const std::uint8_t> associated,
                                                        std::span<const std::uint8_t> sealed) {
    // Input too short to hold a tag is reported as an authentication failure with no text, the
    // same way a tag mismatch is.
    if (sealed.size() < kAesGcmTagBytes) return std::unexpected(GcmOpenError{true, {}});
    if (!fits_int(associated.size()) || !fits_int(sealed.size())) {
        return std::unexpected(GcmOpenError{false, "input too long"});
    }
    const auto ciphertext = sealed.first(sealed.size() - kAesGcmTagBytes);
    const auto tag = sealed.last(kAesGcmTagBytes);
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::unexpected(GcmOpenError{false, openssl_error("cannot create cipher context")});
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
        return std::unexpected(GcmOpenError{false, openssl_error("cannot key AES-256-GCM")});
    }
    SecretBytes plain(ciphertext.size());
    int n = 0;
    if (!associated.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, associated.data(), static_cast<int>(associated.size())) != 1) {
        return std::unexpected(GcmOpenError{false, openssl_error("AES-256-GCM failed")});
    }
    int written = 0;
    if (!ciphertext.empty()) {
        if (EVP_DecryptUpdate(ctx.get(), plain.data(), &n, ciphertext.data(), static_cast<int>(ciphertext.size())) !=
            1) {
            return std::unexpected(GcmOpenError{false, openssl_error("AES-256-GCM failed")});
        }
        written = n;
    }
    // OpenSSL takes the expected tag as a writable buffer; it only reads it.
    std::array<std::uint8_t, kAesGcmTagBytes> expected_tag{};
    std::copy(tag.begin(), tag.end(), expected_tag.begin());
    // The expected tag has to be set before DecryptFinal_ex, because that call is where the tag is
    // compared.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagBytes), expected_tag.data()) !=
        1) {
        return std::unexpected(GcmOpenError{false, openssl_error("AES-256-GCM failed")});
    }
    // A failure here means the tag did not match. The OpenSSL error queue is emptied so that
    // nothing is left queued, and no plaintext is returned.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &n) != 1) {
        openssl_clear_errors();
        return std::unexpected(GcmOpenError{true, {}});  // `plain` is wiped as it goes
    }
    return plain;
}

}  // namespace ozra::crypto
