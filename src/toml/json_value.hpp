#pragma once
// A TOML value as a JSON value, for documents that carry free-form values (a policy
// condition's comparison value): integers stay exact integers, finite floats become
// numbers and nan or inf become null, tables keep their keys in document order, and a
// date-time becomes the one-member object {"$__toml_private_datetime": "<RFC 3339 text>"},
// which no string or number equals.
#include "json/value.hpp"
#include "toml/node.hpp"
#include "toml/record.hpp"

namespace ozra::toml {

inline constexpr std::string_view kDateTimeMember = "$__toml_private_datetime";

json::Value to_json_value(const Node& node);

// A json::Value member of a TOML record takes any value, converted as above.
template <>
struct codec<json::Value> {
    static Status read(const Node& node, json::Value& out) {
        out = to_json_value(node);
        return {};
    }
};

}  // namespace ozra::toml
