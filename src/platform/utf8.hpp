#pragma once
// UTF-8 checks for texts that come from outside (paths, environment values).
#include <string>
#include <string_view>

namespace ozra::platform {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace ozra::platform
