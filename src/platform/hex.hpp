#pragma once
// Hexadecimal text read back into bytes.
#include <cstdint>
#include <span>
#include <string_view>

namespace ozra::platform {

// The value of one hexadecimal digit of either case, or -1 for any other character.
constexpr int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 64 lowercase hexadecimal digits: the written form of a 32-byte digest.
bool is_lower_hex_digest(std::string_view text) noexcept;

// `text` as exactly out.size() bytes, two digits a byte, either case. False when the length
// differs or a character is not a digit; `out` may then hold part of the bytes.
bool decode_hex(std::string_view text, std::span<std::uint8_t> out) noexcept;

}  // namespace ozra::platform
