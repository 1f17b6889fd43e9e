/*
 * Converts a parsed TOML node tree into a JSON value recursively, so each child of an array or
 * table is converted before it is appended to its parent.
 */
#include "toml/to_json.hpp"

#include <cmath>

namespace ozra::toml {

json::Value to_json_value(const Node& node) {
    switch (node.kind) {
        case NodeKind::String: return json::Value(node.text);
        case NodeKind::Integer: return json::Value(node.integer);
        // std::isfinite is false for both nan and either infinity, and those values fall to a
        // default-constructed value.
        case NodeKind::Float: return std::isfinite(node.number) ? json::Value(node.number) : json::Value();
        case NodeKind::Boolean: return json::Value(node.boolean);
        case NodeKind::Array: {
            json::Value::Array items;
            items.reserve(node.items.size());
            for (const Node& e : node.items) items.push_back(to_json_value(e));
            return json::Value(std::move(items));
        }
        case NodeKind::Table: {
            json::Object members;
            members.reserve(node.members.size());
            for (const Member& m : node.members) members.insert(m.key, to_json_value(m.value));
            return json::Value(std::move(members));
        }
        // Every kind not listed above lands here and is wrapped under kDateTimeKey, which keeps it
        // apart from a plain string of the same text.
        default: {
            json::Object wrapped;
            wrapped.insert(std::string(kDateTimeKey), json::Value(date_time_text(node)));
            return json::Value(std::move(wrapped));
        }
    }
}

}  // namespace ozra::toml
