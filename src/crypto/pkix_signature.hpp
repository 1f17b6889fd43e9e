#pragma once
// The signature primitives of certificate and time-stamp checking: RSASSA-PKCS1-v1_5
// (RFC 8017) and ECDSA over P-256 and P-384, keys given as the DER of a
// SubjectPublicKeyInfo. Each answers valid or invalid, or a failure text when the key or
// the signature's encoding cannot be used at all.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "crypto/sha2.hpp"

namespace ozra::crypto {

enum class Verdict : std::uint8_t { Valid, Invalid };
using SignatureCheck = std::expected<Verdict, std::string>;

// The largest RSA modulus accepted, in bits: larger keys only cost time.
inline constexpr int kMaxRsaModulusBits = 16384;

// RSASSA-PKCS1-v1_5 over the whole message with `digest` (hashed here). A key that is not
// an rsaEncryption SubjectPublicKeyInfo holding a usable RSAPublicKey fails with "public
// key is not RSA: " and the reason; a signature of the wrong length or value is invalid.
SignatureCheck verify_rsa_pkcs1(std::span<const std::uint8_t> key_der, Sha2 digest,
                                std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature);

// ECDSA over an already computed digest (any length: longer ones are cut to the curve's
// size as FIPS 186-4 says). The key must be an id-ecPublicKey on the named curve P-256 or
// P-384; the signature a DER ECDSA-Sig-Value with r and s in 1..n-1.
SignatureCheck verify_ecdsa_signature(std::span<const std::uint8_t> key_der, std::span<const std::uint8_t> digest,
                                      std::span<const std::uint8_t> signature);

}  // namespace ozra::crypto
