/*
 * Reads records and enumerations from Nodes by following RecordOps, a table of keys and per-field
 * read/absent functions. A table is matched by key and an array by position, and then every field
 * not given is either refused as missing or filled with its default. A failure inside a field's
 * value passes back through under_key at each level, so the error collects the full key path,
 * outermost key first.
 */
#include "toml/record_engine.hpp"

#include <cstdint>

#include "json/describe.hpp"
#include "json/error.hpp"
#include "json/record_engine.hpp"

namespace ozra::toml::detail {

namespace {

std::size_t find_key(const RecordOps& ops, std::string_view key) {
    return json::detail::find_field(ops.keys, ops.count, key);
}

std::string struct_name(const RecordOps& ops) { return "struct " + std::string(ops.name); }

std::string with_elements(const RecordOps& ops) {
    return struct_name(ops) + " with " + std::to_string(ops.count) + (ops.count == 1 ? " element" : " elements");
}

Status table_form(const Node& node, const RecordOps& ops, void* out) {
    // Bit i stands for field i, which gives room for records of up to 64 fields.
    std::uint64_t seen = 0;
    for (const Member& m : node.members) {
        const std::size_t i = find_key(ops, m.key);
        if (i == json::detail::kNoField) {
            // Unknown keys are skipped unless the record refuses them; a refusal is placed at the
            // key, not the value.
            if (ops.unknown == json::UnknownKeys::Refuse)
                return fail_at(m.key_span, json::unknown_field(m.key, ops.keys, ops.count));
            continue;
        }
        seen |= std::uint64_t{1} << i;
        // The nested failure gets this member's key prepended as the recursion unwinds.
        if (auto st = ops.fields[i].read(m.value, out); !st) return under_key(std::move(st.error()), m.key);
    }
    // Required fields that were never given fail at the table's span; the others take their absent
    // value.
    for (std::size_t i = 0; i < ops.count; ++i) {
        if (seen & (std::uint64_t{1} << i)) continue;
        if (ops.fields[i].presence == json::Presence::Required)
            return fail_at(node.span, json::missing_field(ops.keys[i]));
        ops.fields[i].absent(out);
    }
    return {};
}

Status array_form(const Node& node, const RecordOps& ops, void* out) {
    const std::vector<Node>& items = node.items;
    // With three fields, the third of them optional, two items leave the third absent. With the
    // second field required, a single item fails with "invalid length 1, expected struct X with 3
    // elements".
    for (std::size_t i = 0; i < ops.count; ++i) {
        if (i < items.size()) {
            if (auto st = ops.fields[i].read(items[i], out); !st) return st;
        } else if (ops.fields[i].presence == json::Presence::Required) {
            return fail_at(node.span, json::invalid_length(i, with_elements(ops)));
        } else {
            ops.fields[i].absent(out);
        }
    }
    // This is checked only after the fields are read, so a bad element in range is reported first.
    // Four items for three fields give "invalid length 4, expected 3 elements in sequence".
    if (items.size() > ops.count)
        return fail_at(node.span, json::invalid_length(items.size(), std::to_string(ops.count) +
                                                                         (ops.count == 1 ? " element" : " elements") +
                                                                         " in sequence"));
    return {};
}

}  // namespace

std::unexpected<Error> under_key(Error e, std::string_view key) {
    std::vector<std::string> keys;
    keys.reserve(e.keys.size() + 1);
    // The key goes in front: inner keys ["b"] under key "a" become ["a", "b"].
    keys.emplace_back(key);
    for (std::string& k : e.keys) keys.push_back(std::move(k));
    e.keys = std::move(keys);
    return std::unexpected(std::move(e));
}

Status read_record(const Node& node, const RecordOps& ops, void* out) {
    // Only tables and arrays can hold a record; any other kind is an invalid type.
    if (node.is_table()) return table_form(node, ops, out);
    if (node.is_array()) return array_form(node, ops, out);
    return fail_at(node.span, json::invalid_type(describe(node), struct_name(ops)));
}

std::expected<std::size_t, Error> read_variant(const Node& node, const json::detail::EnumInfo& info) {
    const Node* name = &node;
    // The one-key table form names the variant by its key, and its value must be an empty table or
    // an empty array.
    if (node.is_table()) {
        if (node.members.empty()) return fail_at(node.span, "wanted exactly 1 element, found 0 elements");
        if (node.members.size() > 1) return fail_at(node.span, "wanted exactly 1 element, more than 1 element");
        const Member& only = node.members.front();
        auto i = json::detail::match_variant(info, only.key);
        if (!i) return fail_at(only.key_span, i.error().message);
        const Node& payload = only.value;
        const bool empty = (payload.is_table() && payload.members.empty()) || (payload.is_array() && payload.items.empty());
        if (!empty) return fail_at(payload.span, json::invalid_type(describe(payload), "unit variant"));
        return *i;
    }
    // `name` still points at `node`, so here the node itself must be a string.
    if (name->kind != NodeKind::String) return fail_at(node.span, "wanted string or table");
    auto i = json::detail::match_variant(info, name->text);
    if (!i) return fail_at(node.span, i.error().message);
    return *i;
}

std::expected<std::int64_t, Error> read_integer(const Node& node, std::int64_t min, std::uint64_t max,
                                                std::string_view name) {
    if (node.kind != NodeKind::Integer) return fail_at(node.span, json::invalid_type(describe(node), name));
    const std::int64_t n = node.integer;
    // The `n >= 0` test comes before the unsigned cast, so a negative value is judged only against
    // `min`. For u8 (min 0, max 255), -1 fails on `min` and 300 fails on `max`.
    if (n < min || (n >= 0 && static_cast<std::uint64_t>(n) > max))
        return fail_at(node.span, json::invalid_value(describe(node), name));
    return n;
}

}  // namespace ozra::toml::detail
