#pragma once
// SHA-256, SHA-384 and SHA-512 (FIPS 180-4), one-shot.
#include <cstdint>
#include <span>
#include <vector>

namespace ozra::crypto {

enum class Sha2 : std::uint8_t { Sha256, Sha384, Sha512 };

std::vector<std::uint8_t> sha2_digest(Sha2 which, std::span<const std::uint8_t> bytes);

}  // namespace ozra::crypto
