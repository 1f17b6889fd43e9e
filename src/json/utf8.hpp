#pragma once
// UTF-8 as JSON bytes must hold it: shortest forms only, no surrogates, nothing above
// U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/utf8.hpp"

namespace ozra::json {

// One validator for the whole system: the platform's.
inline bool valid_utf8(std::string_view bytes) noexcept { return platform::is_valid_utf8(bytes); }
using platform::utf8_sequence_length;

// The code point of the well-formed sequence of `length` bytes at `at`.
inline std::uint32_t utf8_decode(std::string_view bytes, std::size_t at, std::size_t length) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    switch (length) {
        case 1: return p[0];
        case 2: return (std::uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        case 3: return (std::uint32_t(p[0] & 0x0F) << 12) | (std::uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        default:
            return (std::uint32_t(p[0] & 0x07) << 18) | (std::uint32_t(p[1] & 0x3F) << 12) |
                   (std::uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    }
}

// Writes the UTF-8 form of a code point that is not a surrogate (at most four bytes) at
// `to`; returns the end of what it wrote.
inline char* put_utf8(char* to, std::uint32_t cp) noexcept {
    if (cp < 0x80) {
        *to++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *to++ = static_cast<char>(0xC0 | (cp >> 6));
        *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *to++ = static_cast<char>(0xE0 | (cp >> 12));
        *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *to++ = static_cast<char>(0xF0 | (cp >> 18));
        *to++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return to;
}

// Appends the UTF-8 form of a code point that is not a surrogate.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace ozra::json
