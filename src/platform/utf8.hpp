#pragma once
// UTF-8 checks for texts that come from outside (paths, environment values).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ozra::platform {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF. Long
// texts are checked 16, 32 or 64 bytes at a time where the CPU has the instructions (chosen
// when the program runs), shorter ones byte by byte.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The ways is_valid_utf8 can check a text, for tests that hold them against each other.
enum class Utf8Check : unsigned char { Scalar, Ssse3, Avx2, Avx512 };
// Whether this CPU (and build) can run the check.
bool utf8_check_available(Utf8Check check) noexcept;
// is_valid_utf8 by one chosen way, whatever the length; false when it is not available.
bool is_valid_utf8_by(Utf8Check check, std::string_view bytes) noexcept;

// The length of the well-formed sequence that starts at `at`, or 0 when there is none.
inline std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const unsigned char b = p[at];
    if (b < 0x80) return 1;
    const auto cont = [&](std::size_t k) { return at + k < n && (p[at + k] & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (at + 1 >= n) return 0;
        const unsigned char b1 = p[at + 1];
        if (b == 0xE0 && b1 < 0xA0) return 0;  // overlong
        if (b == 0xED && b1 > 0x9F) return 0;  // surrogates
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (at + 1 >= n) return 0;
        const unsigned char b1 = p[at + 1];
        if (b == 0xF0 && b1 < 0x90) return 0;  // overlong
        if (b == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// How far the character at `at` reaches: its well-formed sequence, or one byte that is not
// part of one (as a lenient decoder takes it, for columns in messages).
inline std::size_t utf8_character_length(std::string_view bytes, std::size_t at) noexcept {
    const std::size_t len = utf8_sequence_length(bytes, at);
    return len == 0 ? 1 : len;
}

// The characters of `bytes` counted with utf8_character_length.
std::size_t utf8_character_count(std::string_view bytes) noexcept;

// Why the bytes are not UTF-8, in a strict decoder's words: "invalid utf-8 sequence of N
// bytes from index I" or "incomplete utf-8 byte sequence from index I" (the input ends
// inside a sequence); nothing when they are well-formed.
std::optional<std::string> utf8_error_text(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace ozra::platform
