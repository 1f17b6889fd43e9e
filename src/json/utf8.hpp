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
std::uint32_t utf8_decode(std::string_view bytes, std::size_t at, std::size_t length) noexcept;

// Appends the UTF-8 form of a code point that is not a surrogate.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace ozra::json
