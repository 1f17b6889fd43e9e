#pragma once
// Standard base64 with padding (RFC 4648 section 4). Decoding is strict: no whitespace,
// padding required, non-zero trailing bits refused.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ozra::crypto {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// nullopt when the text is not strict padded base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace ozra::crypto
