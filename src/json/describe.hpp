#pragma once
// How messages name a value that was found where something else was wanted: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace ozra::json {

std::string describe_unsigned(std::uint64_t n);
std::string describe_signed(std::int64_t n);
std::string describe_float(double d);
// "string " and the text as a double-quoted literal: quotation mark and backslash escaped,
// \t \r \n \0, other control characters (U+0001-U+001F, U+007F-U+009F) as \u{h}, every
// other character as it is. Bytes that are not UTF-8 show as U+FFFD.
std::string describe_string(std::string_view text);
std::string describe(const Value& value);

}  // namespace ozra::json
