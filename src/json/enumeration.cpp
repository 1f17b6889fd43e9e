/*
 * Reads enumeration variants without templates: it matches a name against the wire names and reads
 * either the string form or the one-key object form, both from the streaming Reader and from a
 * built Value. On the Reader, read_variant_head enters one nesting level for the object form, and
 * finish_variant_object must follow once the payload is read to consume the brace and leave that
 * level. read_unit_variant chains head, null payload and closing brace; the Value path checks the
 * payload without any nesting bookkeeping.
 */
#include "json/enumeration.hpp"

#include "json/string_scan.hpp"

namespace ozra::json::detail {

// Linear scan with exact comparison; enum_names rejects duplicate wire names, so at most one index
// can match.
std::expected<std::size_t, Error> match_variant(const EnumInfo& e, std::string_view name) {
    for (std::size_t i = 0; i < e.count; ++i)
        if (same_text(e.wires[i], name)) return i;
    return failure(unknown_variant(name, e.wires, e.count));
}

std::expected<std::size_t, Error> read_variant_head(Reader& r, const EnumInfo& e, bool& object_form) {
    int c = r.peek_ws();
    if (c == kEnd) return std::unexpected(r.peek_error(msg::eof_value));
    if (c == '"') {
        r.eat();
        auto s = r.string();
        if (!s) return std::unexpected(s.error());
        auto i = match_variant(e, *s);
        // The match failure carries no position, so its message is rebuilt through the reader,
        // which reports it at the reader's current place.
        if (!i) return std::unexpected(r.error(i.error().message));
        object_form = false;
        return *i;
    }
    if (c != '{') return std::unexpected(r.peek_error(msg::expected_value));
    // The nesting level is entered before the brace is consumed; only finish_variant_object gives
    // it back, and the error returns after this point do not.
    if (auto st = r.enter(); !st) return std::unexpected(st.error());
    r.eat();
    c = r.peek_ws();
    if (c == kEnd) return std::unexpected(r.peek_error(msg::eof_object));
    // An empty object names no variant, so it is reported as a missing value rather than a missing
    // key.
    if (c == '}') return std::unexpected(r.peek_error(msg::expected_value));
    if (c != '"') return std::unexpected(r.peek_error(msg::key_must_be_string));
    r.eat();
    auto s = r.string();
    if (!s) return std::unexpected(s.error());
    auto i = match_variant(e, *s);
    if (!i) return std::unexpected(r.error(i.error().message));
    if (auto st = r.colon(); !st) return std::unexpected(st.error());
    object_form = true;
    return *i;
}

Status read_unit_payload(Reader& r) {
    int c = r.peek_ws();
    if (c == kEnd) return std::unexpected(r.peek_error(msg::eof_value));
    // Only null is accepted: after its n, literal must match the remaining letters exactly.
    if (c == 'n') {
        r.eat();
        return r.literal("ull");
    }
    return std::unexpected(r.invalid_type(expect::unit));
}

Status finish_variant_object(Reader& r) {
    int c = r.peek_ws();
    // Anything but the closing brace, a comma before a second key included, fails, so the object
    // form holds exactly one key.
    if (c == '}') {
        r.eat();
        r.leave();
        return {};
    }
    return std::unexpected(r.error(c == kEnd ? msg::eof_object : msg::expected_value));
}

std::expected<ValueVariant, Error> value_variant_head(const Value& v, const EnumInfo& e) {
    if (v.is_string()) {
        auto i = match_variant(e, v.as_string());
        if (!i) return std::unexpected(i.error());
        return ValueVariant{*i, nullptr};
    }
    if (v.is_object()) {
        const Object& o = v.as_object();
        // Zero keys or two or more both fail; only a single entry names a variant.
        if (o.size() != 1) return failure(invalid_value("map", "map with a single key"));
        auto i = match_variant(e, o[0].key);
        if (!i) return std::unexpected(i.error());
        return ValueVariant{*i, &o[0].value};
    }
    return failure(invalid_type(describe(v), "string or map"));
}

Status value_unit_payload(const Value& payload, Source from) {
    if (payload.is_null()) return {};
    // An empty object counts as a unit payload only when the value came from a tag buffer.
    if (from == Source::TagBuffer && payload.is_object() && payload.as_object().empty()) return {};
    return failure(invalid_type(describe(payload), expect::unit));
}

std::expected<std::size_t, Error> read_unit_variant(Reader& r, const EnumInfo& e) {
    bool object_form = false;
    auto i = read_variant_head(r, e, object_form);
    if (!i) return i;
    if (object_form) {
        if (auto st = read_unit_payload(r); !st) return std::unexpected(st.error());
        if (auto st = finish_variant_object(r); !st) return std::unexpected(st.error());
    }
    return i;
}

std::expected<std::size_t, Error> read_unit_variant(const Value& v, const EnumInfo& e, Source from) {
    auto head = value_variant_head(v, e);
    if (!head) return std::unexpected(head.error());
    // The string form has a null payload pointer, so there is nothing to check.
    if (head->payload)
        if (auto st = value_unit_payload(*head->payload, from); !st) return std::unexpected(st.error());
    return head->index;
}

}  // namespace ozra::json::detail
