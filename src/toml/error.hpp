#pragma once
// A failed TOML read: one message, where in the source it applies, and the keys leading
// to the value. `render` gives the text every TOML document of the system reports:
//
//   TOML parse error at line 3, column 11
//     |
//   3 | coarse_verb = "pay"
//     |           ^^^^^
//   unknown variant `pay`, expected one of `llm_call`, ...
//
// and, for an error with no place in the source, the message and then "in `a.b`" naming
// the dotted key path (left out when the path is empty). Every line ends with "\n".
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "toml/node.hpp"

namespace ozra::toml {

struct Error {
    std::string message;
    Span span;                      // not known for a value that has no text of its own
    std::vector<std::string> keys;  // the dotted key path, outermost first

    std::string render(std::string_view source) const;

    friend bool operator==(const Error&, const Error&) = default;
};

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail_at(const Span& span, std::string message) {
    return std::unexpected(Error{std::move(message), span, {}});
}

}  // namespace ozra::toml
