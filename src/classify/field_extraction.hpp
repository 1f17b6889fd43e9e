#pragma once
// Typed fields of a fine catalog action, filled from the raw argument map a caller
// reported. Common fields are found under any of their usual names and normalised (money
// to numbers, currencies to codes, URLs to host names, counts to integers, free text to
// the catalog's values); every other field of the action is copied when the caller used
// its exact name.
#include <optional>
#include <span>
#include <string_view>

#include "json/value.hpp"

namespace ozra::classify {

// The typed field map of `action_id` (a catalog action id); empty for any other id.
json::Object extract_action_fields(std::string_view action_id, const json::Object& raw);

// The entry of `vocabulary` that `text` names, trimmed of Unicode white space and compared
// ignoring ASCII case; the entry's own text, or none.
std::optional<std::string_view> match_alias_ci(std::string_view text, std::span<const std::string_view> vocabulary);

// The JSON form of a number read from a field: integral values below 2^53 in magnitude as
// integers, other finite values as floating point, anything else as null.
json::Value field_number(double value);

}  // namespace ozra::classify
