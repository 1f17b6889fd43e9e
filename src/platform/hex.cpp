#include "platform/hex.hpp"

#include <array>

namespace ozra::platform {

namespace {

// Which bytes are lower-case hexadecimal digits.
constexpr std::array<bool, 256> kLowerHex = [] {
    std::array<bool, 256> table{};
    for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = true;
    for (char c = 'a'; c <= 'f'; ++c) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

}  // namespace

bool is_lower_hex_digest(std::string_view text) noexcept {
    if (text.size() != 64) return false;
    // A table and no branch for each digit: digits and letters come in no order a branch
    // could foresee, and the chains folder's listing checks every chain's name.
    bool hex = true;
    for (const char c : text) hex &= kLowerHex[static_cast<unsigned char>(c)];
    return hex;
}

bool decode_hex(std::string_view text, std::span<std::uint8_t> out) noexcept {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_digit_value(text[2 * i]);
        const int low = hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace ozra::platform
