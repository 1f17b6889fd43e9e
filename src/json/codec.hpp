#pragma once
// Codecs: how one C++ type is read (directly from JSON text, or from a buffered value or a
// tag buffer), written (compact or pretty, through a Writer) and turned into a JSON value.
//
// Every kind of the record layer has one: text (std::string), u32, u64, boolean, list
// (std::vector), optional kind (std::optional), JSON value (Value), map of JSON values
// (Object); enumerations (enumeration.hpp) and records and data-carrying enumerations
// (record.hpp). A type with a quirk of its own gets its own specialization of `codec`,
// with the same four static functions:
//
//   static Status read(Reader& r, T& out);                    // direct, text or bytes
//   static Status read(const Value& v, T& out, Source from);  // buffered value / tag buffer
//   static void write(Writer& w, const T& value);             // compact or pretty
//   static Value to_value(const T& value);                    // the value for hashing
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/describe.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace ozra::json {

// Where a read from a JSON value comes from. The two differ in a few texts and in what an
// enumeration's object form accepts (record.hpp).
enum class Source : std::uint8_t {
    Buffered,   // a document first read whole into a Value (repeated keys merged)
    TagBuffer,  // a tagged object collected member by member (repeated keys kept)
};

template <class T>
struct codec;

// The expected texts of the basic kinds.
namespace expect {
inline constexpr std::string_view text = "a string";
inline constexpr std::string_view boolean = "a boolean";
inline constexpr std::string_view u32 = "u32";
inline constexpr std::string_view u64 = "u64";
inline constexpr std::string_view sequence = "a sequence";
inline constexpr std::string_view map = "a map";
inline constexpr std::string_view unit = "unit";
}  // namespace expect

namespace detail {
// An unsigned integer no greater than `max`, named `name` ("u32", "u64") in messages.
std::expected<std::uint64_t, Error> read_unsigned(Reader& r, std::uint64_t max, std::string_view name);
std::expected<std::uint64_t, Error> read_unsigned(const Value& v, std::uint64_t max, std::string_view name);

// After a failed read of an array or object whose bracket was consumed: errors without a
// position take the one the closing bracket gives them.
inline std::unexpected<Error> fail_inside(Reader& r, Error e, char close) {
    r.fix_position(e, close);
    return std::unexpected(std::move(e));
}
}  // namespace detail

template <>
struct codec<std::string> {
    static Status read(Reader& r, std::string& out);
    static Status read(const Value& v, std::string& out, Source from);
    static void write(Writer& w, const std::string& value) { w.string(value); }
    static Value to_value(const std::string& value) { return Value(value); }
};

template <>
struct codec<bool> {
    static Status read(Reader& r, bool& out);
    static Status read(const Value& v, bool& out, Source from);
    static void write(Writer& w, bool value) { w.boolean(value); }
    static Value to_value(bool value) { return Value(value); }
};

template <>
struct codec<std::uint32_t> {
    static Status read(Reader& r, std::uint32_t& out);
    static Status read(const Value& v, std::uint32_t& out, Source from);
    static void write(Writer& w, std::uint32_t value) { w.u64(value); }
    static Value to_value(std::uint32_t value) { return Value(value); }
};

template <>
struct codec<std::uint64_t> {
    static Status read(Reader& r, std::uint64_t& out);
    static Status read(const Value& v, std::uint64_t& out, Source from);
    static void write(Writer& w, std::uint64_t value) { w.u64(value); }
    static Value to_value(std::uint64_t value) { return Value(value); }
};

// Any JSON value, null included.
template <>
struct codec<Value> {
    static Status read(Reader& r, Value& out) { return r.value(out); }
    static Status read(const Value& v, Value& out, Source from);
    static void write(Writer& w, const Value& value) { w.value(value); }
    static Value to_value(const Value& value) { return value; }
};

// A map of JSON values: a JSON object, members kept in order ("a map").
template <>
struct codec<Object> {
    static Status read(Reader& r, Object& out);
    static Status read(const Value& v, Object& out, Source from);
    static void write(Writer& w, const Object& value);
    static Value to_value(const Object& value) { return Value(value); }
};

// The elements of the JSON array at the reader, one at a time, as they are reached:
// `each(r)` reads one element at the reader's position and returns its Status (a failure
// stops the walk). One nesting level; anything but an array is "a sequence" expected.
template <class Each>
Status read_elements(Reader& r, Each&& each) {
    int c = r.peek_ws();
    if (c == kEnd) return std::unexpected(r.peek_error(msg::eof_value));
    if (c != '[') return std::unexpected(r.invalid_type(expect::sequence));
    if (auto st = r.enter(); !st) return st;
    r.eat();
    bool first = true;
    for (;;) {
        auto more = r.next_element(first);
        if (!more) return detail::fail_inside(r, more.error(), ']');
        if (!*more) break;
        if (Status st = each(r); !st) return detail::fail_inside(r, st.error(), ']');
    }
    if (auto st = r.end_array(); !st) return st;
    r.leave();
    return {};
}

// A list: a JSON array, one nesting level, each element by its kind ("a sequence").
template <class T>
struct codec<std::vector<T>> {
    // Lists are short: room for the first few elements at once instead of growing by
    // one, two, four (kept under 512 bytes).
    static constexpr std::size_t kFirstRoom = std::clamp<std::size_t>(512 / sizeof(T), 1, 4);

    static Status read(Reader& r, std::vector<T>& out) {
        out.clear();
        return read_elements(r, [&out](Reader& at) {
            if (out.capacity() == 0) out.reserve(kFirstRoom);
            out.emplace_back();
            return codec<T>::read(at, out.back());
        });
    }

    static Status read(const Value& v, std::vector<T>& out, Source from) {
        if (!v.is_array()) return failure(invalid_type(describe(v), expect::sequence));
        out.clear();
        out.reserve(v.as_array().size());
        for (const Value& e : v.as_array()) {
            out.emplace_back();
            if (auto st = codec<T>::read(e, out.back(), from); !st) return st;
        }
        return {};
    }

    static void write(Writer& w, const std::vector<T>& value) {
        w.begin_array();
        for (const T& e : value) codec<T>::write(w, e);
        w.end_array();
    }

    static Value to_value(const std::vector<T>& value) {
        Value::Array out;
        out.reserve(value.size());
        for (const T& e : value) out.push_back(codec<T>::to_value(e));
        return Value(std::move(out));
    }
};

// An optional kind: JSON null is none, anything else is read by the kind's rule. The
// record layer leaves a none member out; written alone, none is null.
template <class T>
struct codec<std::optional<T>> {
    static Status read(Reader& r, std::optional<T>& out) {
        if (r.peek_ws() == 'n') {
            r.eat();
            if (auto st = r.literal("ull"); !st) return st;
            out.reset();
            return {};
        }
        out.emplace();
        return codec<T>::read(r, *out);
    }

    static Status read(const Value& v, std::optional<T>& out, Source from) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        out.emplace();
        return codec<T>::read(v, *out, from);
    }

    static void write(Writer& w, const std::optional<T>& value) {
        if (value)
            codec<T>::write(w, *value);
        else
            w.null();
    }

    static Value to_value(const std::optional<T>& value) { return value ? codec<T>::to_value(*value) : Value(); }
};

}  // namespace ozra::json
