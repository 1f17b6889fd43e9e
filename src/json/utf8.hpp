#pragma once
// UTF-8 as JSON bytes must hold it: shortest forms only, no surrogates, nothing above
// U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ozra::json {

bool valid_utf8(std::string_view bytes) noexcept;

// The length of the well-formed sequence that starts at `at`, or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) noexcept;

// The code point of the well-formed sequence of `length` bytes at `at`.
std::uint32_t utf8_decode(std::string_view bytes, std::size_t at, std::size_t length) noexcept;

// Appends the UTF-8 form of a code point that is not a surrogate.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace ozra::json
