#pragma once
// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the ciphertext.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "crypto/secret.hpp"

namespace ozra::crypto {

inline constexpr std::size_t kAesGcmKeyBytes = 32;
inline constexpr std::size_t kAesGcmNonceBytes = 12;
inline constexpr std::size_t kAesGcmTagBytes = 16;

// Ciphertext followed by the tag. Fails only when the cipher cannot be set up; the text
// is the library's.
std::expected<std::vector<std::uint8_t>, std::string> aes256gcm_seal(std::span<const std::uint8_t, 32> key,
                                                                     std::span<const std::uint8_t, 12> nonce,
                                                                     std::span<const std::uint8_t> associated,
                                                                     std::span<const std::uint8_t> plaintext);

struct GcmOpenError {
    bool authentication = false;  // true: the tag did not match (or no tag at all)
    std::string text;             // otherwise: why the cipher could not be used
};

// Opens ciphertext-and-tag; the plaintext is returned only when the tag matches.
std::expected<SecretBytes, GcmOpenError> aes256gcm_open(std::span<const std::uint8_t, 32> key,
                                                        std::span<const std::uint8_t, 12> nonce,
                                                        std::span<const std::uint8_t> associated,
                                                        std::span<const std::uint8_t> sealed);

}  // namespace ozra::crypto
