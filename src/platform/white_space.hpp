#pragma once
// Blank text as Unicode's White_Space property defines it (U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), and the plain
// ASCII blank set (space, tab, LF, FF, CR) for formats that trim only those.
#include <cstddef>
#include <string_view>

namespace ozra::platform {

bool is_unicode_white_space(char32_t code_point) noexcept;

// The length in bytes of the White_Space character that starts at `at` (< text.size()),
// or 0 when none does (bytes that are not well-formed UTF-8 are never White_Space).
std::size_t white_space_length_at(std::string_view text, std::size_t at) noexcept;

// `text` without its leading and trailing White_Space characters. Bytes that are not
// well-formed UTF-8 are never blank, so they stop the trim.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

// Whether every character of `text` is White_Space (true for an empty text).
bool is_unicode_blank(std::string_view text) noexcept;

// `text` without leading and trailing ASCII white space (space, \t, \n, \f, \r).
std::string_view trim_ascii_white_space(std::string_view text) noexcept;

}  // namespace ozra::platform
