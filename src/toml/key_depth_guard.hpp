#pragma once
// A scan run before the syntax check. Tables nested through dotted keys cost the
// syntax checker one stack frame per level and it sets no limit of its own, so a line
// that names more dotted key parts than any real document needs is refused up front.
// Strings and comments are skipped; the dot of a number or a time does not count.
#include <cstddef>
#include <optional>
#include <string_view>

#include "toml/error.hpp"

namespace ozra::toml {

inline constexpr std::size_t kMaxDottedKeyPartsPerLine = 32;

// The refusal, placed at the first dot over the limit; nothing when the text is within it.
std::optional<Error> check_dotted_key_depth(std::string_view text);

}  // namespace ozra::toml
