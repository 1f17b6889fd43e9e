#pragma once
// ASCII case folding: only the letters A to Z and a to z change; every other byte, those
// of multi-byte UTF-8 sequences included, stays as it is.
#include <string>
#include <string_view>

namespace ozra::platform {

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Equal after ASCII lower-casing both sides.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

}  // namespace ozra::platform
