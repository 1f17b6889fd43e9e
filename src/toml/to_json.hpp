#pragma once
// A TOML value as a JSON value: integers exactly, finite floats as numbers, nan and inf as
// null, booleans, strings, arrays in order, tables as objects in document order, and the
// date-time kinds as an object whose only member "$__toml_private_datetime" holds the
// date-time's RFC 3339 text. A record member of type json::Value is read this way.
#include "json/value.hpp"
#include "toml/node.hpp"
#include "toml/record.hpp"

namespace ozra::toml {

inline constexpr std::string_view kDateTimeKey = "$__toml_private_datetime";

json::Value to_json_value(const Node& node);

template <>
struct codec<json::Value> {
    static Status read(const Node& node, json::Value& out) {
        out = to_json_value(node);
        return {};
    }
};

}  // namespace ozra::toml
