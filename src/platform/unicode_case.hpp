#pragma once
// Lower-casing of text for case-insensitive matching.
#include <string>
#include <string_view>

#include "platform/ascii_case.hpp"  // ascii_lower, for the texts that fold only A to Z

namespace ozra::platform {

// The full default Unicode lower-case mapping of every character (one character may become
// several, as U+0130 becomes "i" and U+0307; a final capital sigma becomes U+03C2). Bytes
// that are not well-formed UTF-8 are kept as they are. Never fails.
std::string unicode_lower(std::string_view text);

}  // namespace ozra::platform
