#pragma once
// The quoted form of a text inside the single-line diagnostic texts of errors and
// verdicts: between double quotes, with \" \\ \t \r \n \0 and \u{hex} for the other
// control characters; every printable character, non-ASCII included, as it is.
#include <string>
#include <string_view>

namespace ozra::protocol {

void append_debug_quoted(std::string& out, std::string_view text);

inline std::string debug_quoted(std::string_view text) {
    std::string out;
    append_debug_quoted(out, text);
    return out;
}

}  // namespace ozra::protocol
