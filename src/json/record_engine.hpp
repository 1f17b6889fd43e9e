#pragma once
// The one reading and writing procedure behind every record. record.hpp turns each
// record's description into a table of field operations; this code walks the table. Not
// for direct use.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "json/string_scan.hpp"

namespace ozra::json {

enum class Presence : std::uint8_t {
    Required,   // must be present; always written
    Optional,   // std::optional: absent or null is none; written only when it holds a value
    Defaulted,  // absent takes the default; null refused unless the kind takes null
};

enum class UnknownKeys : std::uint8_t { Skip, Refuse };

namespace detail {

struct FieldOps {
    std::string_view key;
    Presence presence;
    Status (*read)(Reader&, void* record);
    Status (*read_value)(const Value&, void* record, Source);
    void (*absent)(void* record);            // an optional or defaulted member not given
    bool (*written)(const void* record);      // whether the writers emit the member
    void (*write)(Writer&, const void* record);
    Value (*to_value)(const void* record);
    // The whole member, key and value, when the writers emit it and the writer does not
    // leave the key out: one call per field.
    void (*write_member)(Writer&, const void* record);
};

struct RecordOps {
    UnknownKeys unknown;
    const FieldOps* fields;
    const std::string_view* keys;
    std::size_t count;
    // The field indices in canonical key order, for a record whose keys are all ASCII
    // (byte order is then UTF-16 order); null otherwise. The canonical writer writes the
    // members in this order and so has nothing to sort.
    const std::uint8_t* canonical_order = nullptr;
    // No key needs an escape in JSON: the writers copy them as they are.
    bool plain_keys = false;
};

// What a record is called in messages: "struct NAME", or "struct variant TYPE::VARIANT" for
// the fields of a data-carrying variant.
struct Expecting {
    std::string_view kind;  // "struct " or "struct variant "
    std::string_view type;
    std::string_view variant;
    std::string text() const;
    // "struct NAME with K elements" ("with 1 element").
    std::string with_elements(std::size_t k) const;
};

inline constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

// The position of `key` among a record's `count` keys, or kNoField.
inline std::size_t find_field(const std::string_view* keys, std::size_t count, std::string_view key) {
    for (std::size_t i = 0; i < count; ++i)
        if (same_text(keys[i], key)) return i;
    return kNoField;
}

Status read_record(Reader& r, const RecordOps& ops, void* out, const Expecting& name);
Status read_record(const Value& v, const RecordOps& ops, void* out, Source from, const Expecting& name);
void write_record(Writer& w, const RecordOps& ops, const void* record);
Value record_to_value(const RecordOps& ops, const void* record);

}  // namespace detail
}  // namespace ozra::json
