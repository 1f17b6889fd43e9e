#pragma once
// Reading TOML text (TOML 1.1) into a document of plain values. The syntax is checked by
// toml++ behind this one function; nothing else in the system sees that library.
#include <expected>
#include <string_view>

#include "toml/error.hpp"
#include "toml/node.hpp"

namespace ozra::toml {

// The root table of the document, or the first syntax error (with its place). The text is
// expected to be UTF-8; malformed UTF-8 is a syntax error.
std::expected<Node, Error> parse(std::string_view text);

}  // namespace ozra::toml
