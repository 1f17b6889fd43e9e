#pragma once
// SHA-256, for the digests that outside tools recompute (the records file of an evidence
// bundle).
#include <array>
#include <cstdint>
#include <span>

namespace ozra::crypto {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

}  // namespace ozra::crypto
