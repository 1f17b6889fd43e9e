/*
 * Reads the basic kinds either straight from JSON text through a Reader or from a Value already
 * built, checking the first character or the value's kind and naming the expected kind on a
 * mismatch. Both unsigned kinds go through detail::read_unsigned, which bounds the reader's parsed
 * number by the caller's maximum. Text reads consume input only after peek_ws has shown a fitting
 * first character, and end of input is reported through peek_error.
 */
#include "json/codec.hpp"

#include <limits>

namespace ozra::json {

namespace detail {

std::expected<std::uint64_t, Error> read_unsigned(Reader& r, std::uint64_t max, std::string_view name) {
    int c = r.peek_ws();
    if (c == kEnd) return std::unexpected(r.peek_error(msg::eof_value));
    // A leading '-' is let through, so a negative number is parsed and refused as an invalid value
    // that quotes the number, not as a wrong type.
    if (c != '-' && (c < '0' || c > '9')) return std::unexpected(r.invalid_type(name));
    auto n = r.number();
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::Kind::U64:
            // The caller's bound decides here: 4294967296 fails for u32 (max 4294967295) but
            // passes for u64.
            if (n->u > max) return std::unexpected(r.error(invalid_value(describe_unsigned(n->u), name)));
            return n->u;
        case Number::Kind::I64: return std::unexpected(r.error(invalid_value(describe_signed(n->i), name)));
        case Number::Kind::F64: break;
    }
    // A float, even 1.0, is refused as a wrong type rather than an out-of-range value.
    return std::unexpected(r.error(invalid_type(describe_float(n->f), name)));
}

std::expected<std::uint64_t, Error> read_unsigned(const Value& v, std::uint64_t max, std::string_view name) {
    switch (v.kind()) {
        case Value::Kind::U64:
            if (v.as_u64() > max) return failure(invalid_value(describe(v), name));
            return v.as_u64();
        case Value::Kind::I64: return failure(invalid_value(describe(v), name));
        default: return failure(invalid_type(describe(v), name));
    }
}

}  // namespace detail

Status codec<std::string>::read(Reader& r, std::string& out) {
    int c = r.peek_ws();
    if (c == kEnd) return std::unexpected(r.peek_error(msg::eof_value));
    if (c != '"') return std::unexpected(r.invalid_type(expect::text));
    // Consumes the opening quote, so string() starts at the first character of the content.
    r.eat();
    auto s = r.string();
    if (!s) return std::unexpected(s.error());
    out.assign(s->data(), s->size());
    return {};
}

Status codec<std::string>::read(const Value& v, std::string& out, Source) {
    if (!v.is_string()) return failure(invalid_type(describe(v), expect::text));
    out = v.as_string();
    return {};
}

Status codec<bool>::read(Reader& r, bool& out) {
    int c = r.peek_ws();
    if (c == kEnd) return std::unexpected(r.peek_error(msg::eof_value));
    if (c == 't' || c == 'f') {
        r.eat();
        // The first letter is already eaten, so literal checks only the rest; a truncated "tru"
        // returns the literal's error and leaves out untouched.
        if (auto st = r.literal(c == 't' ? "rue" : "alse"); !st) return st;
        out = c == 't';
        return {};
    }
    return std::unexpected(r.invalid_type(expect::boolean));
}

Status codec<bool>::read(const Value& v, bool& out, Source) {
    if (!v.is_bool()) return failure(invalid_type(describe(v), expect::boolean));
    out = v.as_bool();
    return {};
}

Status codec<std::uint32_t>::read(Reader& r, std::uint32_t& out) {
    auto n = detail::read_unsigned(r, std::numeric_limits<std::uint32_t>::max(), expect::u32);
    if (!n) return std::unexpected(n.error());
    // The u32 bound passed above keeps the value under 2^32, so the cast drops no bits.
    out = static_cast<std::uint32_t>(*n);
    return {};
}

Status codec<std::uint32_t>::read(const Value& v, std::uint32_t& out, Source) {
    auto n = detail::read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), expect::u32);
    if (!n) return std::unexpected(n.error());
    out = static_cast<std::uint32_t>(*n);
    return {};
}

Status codec<std::uint64_t>::read(Reader& r, std::uint64_t& out) {
    auto n = detail::read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), expect::u64);
    if (!n) return std::unexpected(n.error());
    out = *n;
    return {};
}

Status codec<std::uint64_t>::read(const Value& v, std::uint64_t& out, Source) {
    auto n = detail::read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), expect::u64);
    if (!n) return std::unexpected(n.error());
    out = *n;
    return {};
}

Status codec<Value>::read(const Value& v, Value& out, Source from) {
    // A tag buffer keeps repeated keys; a JSON value never does.
    out = from == Source::TagBuffer ? without_repeats(v) : v;
    return {};
}

Status codec<Object>::read(Reader& r, Object& out) {
    int c = r.peek_ws();
    if (c == kEnd) return std::unexpected(r.peek_error(msg::eof_value));
    if (c != '{') return std::unexpected(r.invalid_type(expect::map));
    // The brace is not eaten here, because r.object takes it and the members itself.
    return r.object(out);
}

Status codec<Object>::read(const Value& v, Object& out, Source from) {
    if (!v.is_object()) return failure(invalid_type(describe(v), expect::map));
    // Only a tag buffer needs repeated keys merged; the merged object is moved out of that
    // temporary, while a buffered value's object is copied.
    out = from == Source::TagBuffer ? std::move(without_repeats(v).as_object()) : v.as_object();
    return {};
}

void codec<Object>::write(Writer& w, const Object& value) { w.object(value); }

}  // namespace ozra::json
