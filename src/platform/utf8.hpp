#pragma once
// UTF-8 checks for texts that come from outside (paths, environment values).
#include <cstddef>
#include <string>
#include <string_view>

namespace ozra::platform {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The length of the well-formed sequence that starts at `at`, or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) noexcept;

// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace ozra::platform
