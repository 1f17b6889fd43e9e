#pragma once
// UTF-8 checks for texts that come from outside (paths, environment values).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ozra::platform {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The length of the well-formed sequence that starts at `at`, or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) noexcept;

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
