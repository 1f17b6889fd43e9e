#pragma once
// The one reading procedure behind every TOML record; record.hpp builds each record's table
// of field operations and this code walks it. Not for direct use.
#include <cstddef>
#include <string>
#include <string_view>

#include "json/enumeration.hpp"
#include "json/record_engine.hpp"
#include "toml/error.hpp"
#include "toml/node.hpp"

namespace ozra::toml::detail {

struct FieldOps {
    std::string_view key;
    json::Presence presence;
    Status (*read)(const Node&, void* record);
    void (*absent)(void* record);  // an optional or defaulted member not given
};

struct RecordOps {
    std::string_view name;  // "ClassRow": "struct ClassRow" in messages
    json::UnknownKeys unknown;
    const FieldOps* fields;
    const std::string_view* keys;
    std::size_t count;
};

// A table by key, or an array by position in declaration order.
Status read_record(const Node& node, const RecordOps& ops, void* out);

// The key is put in front of the error's key path.
std::unexpected<Error> under_key(Error e, std::string_view key);

// The plain enumerations: a string naming the variant, or a table with exactly that one
// key whose value is an empty table or an empty array.
std::expected<std::size_t, Error> read_variant(const Node& node, const json::detail::EnumInfo& info);

// An integer of the range [min, max], named `name` ("u32", "i64", ...) in messages.
std::expected<std::int64_t, Error> read_integer(const Node& node, std::int64_t min, std::uint64_t max,
                                                std::string_view name);

}  // namespace ozra::toml::detail
