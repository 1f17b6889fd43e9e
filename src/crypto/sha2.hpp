#pragma once
// SHA-256, SHA-384 and SHA-512 (FIPS 180-4).
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace ozra::crypto {

enum class Sha2 : std::uint8_t { Sha256, Sha384, Sha512 };

std::vector<std::uint8_t> sha2_digest(Sha2 which, std::span<const std::uint8_t> bytes);

// SHA-512 of the parts one after the other, without joining them first. Empty when the
// library cannot provide the digest.
std::optional<std::array<std::uint8_t, 64>> sha512_of_parts(std::initializer_list<std::span<const std::uint8_t>> parts);

}  // namespace ozra::crypto
