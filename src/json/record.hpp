#pragma once
// The declarative record layer: one description per record drives every reader and
// writer of it, so that nobody writes a parser per record.
//
// ---- Declaring a record -------------------------------------------------------------
//
//   struct ApproverRecord {
//       ApproverDecision decision;                 // an enumeration (enumeration.hpp)
//       std::string approver_identity;
//       std::string reason;
//       std::string decided_at;
//       std::optional<std::uint32_t> sla_minutes;
//   };
//
//   template <>
//   inline constexpr auto ozra::json::schema<ApproverRecord> = ozra::json::record<ApproverRecord>(
//       "ApproverRecord",                                            // NAME in messages
//       json::required("decision", &ApproverRecord::decision),
//       json::required("approver_identity", &ApproverRecord::approver_identity),
//       json::required("reason", &ApproverRecord::reason),
//       json::required("decided_at", &ApproverRecord::decided_at),
//       json::optional("sla_minutes", &ApproverRecord::sla_minutes));
//
// (The specialization must be written at namespace scope enclosing ozra::json: the global
// namespace, `ozra`, or inside `namespace ozra::json { ... }`.)
//
// Fields, in declaration order (= write order = array-form order):
//   json::required(key, &T::m)     must be given; always written. Null is refused unless
//                                   the member's kind takes it (a json::Value member does).
//   json::optional(key, &T::m)     m is std::optional<K>: absent or null is none; written
//                                   only when it holds a value; may be left off the end of
//                                   the array form.
//   json::defaulted(key, &T::m)    absent takes the default (value-initialised: empty list,
//                                   false, the first variant); null is refused. Written
//                                   always, unless
//     .omit_when_default()          left out when equal to its default (a flag when false,
//                                   a list when empty);
//     .by_default(v)                a default other than the value-initialised one (a
//                                   literal: true, an enumeration value, a number).
// Unknown keys are skipped; `.refuse_unknown_keys()` after record(...) refuses them with
// "unknown field `K`, expected one of ...".
//
// Kinds are taken from the member types: std::string (text), std::uint32_t, std::uint64_t,
// bool, std::vector<K> (list), std::optional<K>, json::Value (any JSON value), json::Object
// (map of JSON values), an enumeration, another record, a data-carrying enumeration. A type
// with a quirk of its own can specialize json::codec (codec.hpp).
//
// ---- Data-carrying enumerations -------------------------------------------------------
//
//   struct ToolDescription {};                     // unit variants: empty structs
//   struct ToolResult {};
//   struct Argument { std::string path; };         // a variant with fields: a record
//   template <> inline constexpr auto ozra::json::schema<Argument> =
//       ozra::json::record<Argument>("Argument", json::required("path", &Argument::path));
//   using GuardrailSurface = std::variant<ToolDescription, ToolResult, Argument>;
//   template <> inline constexpr auto ozra::json::enumeration<GuardrailSurface> = ozra::json::enum_names(
//       "GuardrailSurface", json::name("tool_description", "ToolDescription"),
//       json::name("tool_result", "ToolResult"), json::name("argument", "Argument"));
//
// A unit variant reads and writes like a plain enumeration. A variant with fields is
// written {"argument":{"path":"q"}}; read from the object form only, its fields' record
// named "struct variant GuardrailSurface::Argument" in messages; given as a plain string it
// fails with "invalid type: unit variant, expected struct variant".
//
// ---- Reading and writing (any type with a codec: records, enumerations, lists, values) --
//
//   json::read_text<T>(text)           a whole document known to be UTF-8
//   json::read_bytes<T>(bytes)         a whole document, kept strings checked for UTF-8
//   json::read<T>(reader)              one value at a Reader's position (custom hooks)
//   json::from_value<T>(value)         from a buffered value (positions: none)
//   json::from_tag_buffer<T>(value)    from a tag buffer (json::read_tag_buffer)
//   json::write(out, x)                compact, appended to a std::string
//   json::to_json(x)                   compact, as a new std::string
//   json::write_pretty(out, x, depth)  indented by two spaces, the value at `depth`
//   json::to_value(x)                  the JSON value (same members as the writers)
//   json::write_member(w, key, x)      one member under the caller's key, into a Writer
//   json::insert_member(obj, key, x)   one member under the caller's key, into an Object
// Every read returns std::expected<T, json::Error>; Error::text() is the display text
// (" at line L column C" appended for direct reads).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/codec.hpp"
#include "json/enumeration.hpp"
#include "json/record_engine.hpp"
#include "platform/bytes.hpp"

namespace ozra::json {

// ---- Field and record descriptions ----

struct ValueInit {};

template <class T, class M, class D = ValueInit>
struct Field {
    using record_type = T;
    using member_type = M;

    std::string_view key;
    M T::* member;
    Presence presence;
    bool omit_default = false;
    D default_value{};

    // Defaulted members: left out by the writers when equal to the default.
    constexpr Field omit_when_default() const {
        Field f = *this;
        f.omit_default = true;
        return f;
    }

    // Defaulted members: a default other than the value-initialised member.
    template <class V>
    constexpr Field<T, M, M> by_default(V value) const {
        return Field<T, M, M>{key, member, presence, omit_default, static_cast<M>(value)};
    }
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::* member) {
    return Field<T, M>{key, member, Presence::Required};
}

template <class T, class M>
constexpr Field<T, std::optional<M>> optional(std::string_view key, std::optional<M> T::* member) {
    return Field<T, std::optional<M>>{key, member, Presence::Optional};
}

template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::* member) {
    return Field<T, M>{key, member, Presence::Defaulted};
}

template <class T, class... F>
struct Record {
    std::string_view name;
    std::tuple<F...> fields;
    UnknownKeys unknown = UnknownKeys::Skip;

    constexpr Record refuse_unknown_keys() const {
        Record r = *this;
        r.unknown = UnknownKeys::Refuse;
        return r;
    }
};

template <class T, class... F>
constexpr Record<T, F...> record(std::string_view name, F... fields) {
    static_assert(sizeof...(F) > 0 && sizeof...(F) <= 64, "a record has 1 to 64 fields");
    static_assert((std::is_same_v<typename F::record_type, T> && ...), "every field must be a member of the record");
    std::array<std::string_view, sizeof...(F)> keys{fields.key...};
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j)
            if (keys[i] == keys[j]) throw "two fields share a key";  // compile-time error
    return Record<T, F...>{name, {fields...}};
}

struct NoSchema {};

// Specialized once per record.
template <class T>
inline constexpr NoSchema schema{};

template <class T>
concept HasSchema = !std::is_same_v<std::remove_cvref_t<decltype(schema<T>)>, NoSchema>;

// ---- From a description to the engine's table ----

namespace detail {

// Field I of a record description (this layer's schema<T> or another layer's): the
// member it names and the value the member takes when the field is absent.
template <const auto& Description, std::size_t I>
struct FieldAccess {
    static constexpr const auto& field = std::get<I>(Description.fields);
    using F = std::remove_cvref_t<decltype(field)>;
    using T = typename F::record_type;
    using M = typename F::member_type;

    static M& member(void* p) { return static_cast<T*>(p)->*(field.member); }
    static const M& member(const void* p) { return static_cast<const T*>(p)->*(field.member); }

    static void absent(void* p) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field.default_value)>, M>)
            member(p) = field.default_value;
        else
            member(p) = M{};
    }
};

template <const auto& Description>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Description.fields)>>;

// The keys of a record description, in declaration order.
template <const auto& Description>
constexpr std::array<std::string_view, field_count<Description>> field_keys() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::string_view, sizeof...(I)>{std::get<I>(Description.fields).key...};
    }(std::make_index_sequence<field_count<Description>>{});
}

template <class T, std::size_t I>
struct FieldFns : FieldAccess<schema<T>, I> {
    using Access = FieldAccess<schema<T>, I>;
    using typename Access::M;
    using Access::absent;
    using Access::field;
    using Access::member;

    static Status read(Reader& r, void* p) { return codec<M>::read(r, member(p)); }
    static Status read_value(const Value& v, void* p, Source from) { return codec<M>::read(v, member(p), from); }

    static bool written(const void* p) {
        if constexpr (field.presence == Presence::Optional) {
            return member(p).has_value();
        } else if constexpr (field.presence == Presence::Defaulted) {
            if constexpr (!field.omit_default)
                return true;
            else if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(field.default_value)>, M>)
                return !(member(p) == field.default_value);
            else
                return !(member(p) == M{});
        } else {
            return true;
        }
    }

    static void write(Writer& w, const void* p) {
        if constexpr (field.presence == Presence::Optional)
            codec<typename M::value_type>::write(w, *member(p));
        else
            codec<M>::write(w, member(p));
    }

    static void write_member(Writer& w, const void* p) {
        if (!written(p) || w.leaves_out(field.key)) return;
        if constexpr (is_plain_text(field.key))
            w.plain_key(field.key);
        else
            w.key(field.key);
        write(w, p);
    }

    static Value to_value(const void* p) {
        if constexpr (field.presence == Presence::Optional)
            return codec<typename M::value_type>::to_value(*member(p));
        else
            return codec<M>::to_value(member(p));
    }

    static constexpr FieldOps ops() {
        return FieldOps{field.key, field.presence, &read, &read_value, &absent, &written, &write, &to_value, &write_member};
    }
};

template <class T>
struct RecordTable {
    static constexpr std::size_t N = field_count<schema<T>>;

    template <std::size_t... I>
    static constexpr std::array<FieldOps, N> make_fields(std::index_sequence<I...>) {
        return {FieldFns<T, I>::ops()...};
    }

    static constexpr bool plain_keys() { return std::ranges::all_of(keys, is_plain_text); }
    static constexpr bool ascii_keys() {
        for (std::string_view key : keys)
            for (char c : key)
                if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    }
    static constexpr std::array<std::uint8_t, N> make_canonical_order() {
        std::array<std::uint8_t, N> order{};
        for (std::size_t i = 0; i < N; ++i) order[i] = static_cast<std::uint8_t>(i);
        for (std::size_t i = 1; i < N; ++i)
            for (std::size_t j = i; j > 0 && keys[order[j]] < keys[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
        return order;
    }

    static constexpr std::array<FieldOps, N> fields = make_fields(std::make_index_sequence<N>{});
    static constexpr std::array<std::string_view, N> keys = field_keys<schema<T>>();
    static constexpr std::array<std::uint8_t, N> canonical_order = make_canonical_order();
    static constexpr RecordOps ops{schema<T>.unknown, fields.data(), keys.data(), N,
                                   ascii_keys() ? canonical_order.data() : nullptr, plain_keys()};
    static constexpr Expecting name{"struct ", schema<T>.name, {}};
};

}  // namespace detail

template <HasSchema T>
struct codec<T> {
    using Table = detail::RecordTable<T>;
    static Status read(Reader& r, T& out) { return detail::read_record(r, Table::ops, &out, Table::name); }
    static Status read(const Value& v, T& out, Source from) {
        return detail::read_record(v, Table::ops, &out, from, Table::name);
    }
    static void write(Writer& w, const T& value) { detail::write_record(w, Table::ops, &value); }
    static Value to_value(const T& value) { return detail::record_to_value(Table::ops, &value); }
};

// ---- Data-carrying enumerations: std::variant of unit structs and records ----

template <class... A>
    requires Described<std::variant<A...>>
struct codec<std::variant<A...>> {
    using V = std::variant<A...>;
    static constexpr auto& desc = enumeration<V>;
    static_assert(desc.variants.size() == sizeof...(A), "one name per alternative");
    static_assert(((HasSchema<A> || std::is_empty_v<A>) && ...),
                  "an alternative is an empty struct (unit variant) or a record (variant with fields)");
    static constexpr detail::EnumInfo info = detail::enum_info<V>();

    template <std::size_t I>
    static Status read_alternative(Reader& r, V& out, bool object_form) {
        using Alt = std::variant_alternative_t<I, V>;
        if constexpr (HasSchema<Alt>) {
            if (!object_form) return failure(invalid_type("unit variant", "struct variant"));
            Alt& alt = out.template emplace<I>();
            const detail::Expecting name{"struct variant ", desc.type_name, desc.variants[I].display};
            return detail::read_record(r, detail::RecordTable<Alt>::ops, &alt, name);
        } else {
            out.template emplace<I>();
            return object_form ? detail::read_unit_payload(r) : Status{};
        }
    }

    template <std::size_t I>
    static Status read_alternative(const Value* payload, V& out, Source from) {
        using Alt = std::variant_alternative_t<I, V>;
        if constexpr (HasSchema<Alt>) {
            if (!payload) return failure(invalid_type("unit variant", "struct variant"));
            if (!payload->is_object() && !payload->is_array())
                return failure(invalid_type(describe(*payload), "struct variant"));
            Alt& alt = out.template emplace<I>();
            const detail::Expecting name{"struct variant ", desc.type_name, desc.variants[I].display};
            return detail::read_record(*payload, detail::RecordTable<Alt>::ops, &alt, from, name);
        } else {
            out.template emplace<I>();
            return payload ? detail::value_unit_payload(*payload, from) : Status{};
        }
    }

    template <std::size_t... I>
    static Status dispatch(std::size_t i, Reader& r, V& out, bool object_form, std::index_sequence<I...>) {
        using Fn = Status (*)(Reader&, V&, bool);
        static constexpr Fn table[] = {&read_alternative<I>...};
        return table[i](r, out, object_form);
    }

    template <std::size_t... I>
    static Status dispatch(std::size_t i, const Value* payload, V& out, Source from, std::index_sequence<I...>) {
        using Fn = Status (*)(const Value*, V&, Source);
        static constexpr Fn table[] = {&read_alternative<I>...};
        return table[i](payload, out, from);
    }

    static Status read(Reader& r, V& out) {
        bool object_form = false;
        auto i = detail::read_variant_head(r, info, object_form);
        if (!i) return std::unexpected(i.error());
        if (auto st = dispatch(*i, r, out, object_form, std::index_sequence_for<A...>{}); !st) return st;
        return object_form ? detail::finish_variant_object(r) : Status{};
    }

    static Status read(const Value& v, V& out, Source from) {
        auto head = detail::value_variant_head(v, info);
        if (!head) return std::unexpected(head.error());
        return dispatch(head->index, head->payload, out, from, std::index_sequence_for<A...>{});
    }

    static void write(Writer& w, const V& value) {
        std::visit(
            [&](const auto& alt) {
                using Alt = std::remove_cvref_t<decltype(alt)>;
                std::string_view wire = desc.variants[value.index()].wire;
                if constexpr (HasSchema<Alt>) {
                    w.begin_object();
                    w.key(wire);
                    codec<Alt>::write(w, alt);
                    w.end_object();
                } else {
                    w.string(wire);
                }
            },
            value);
    }

    static Value to_value(const V& value) {
        return std::visit(
            [&](const auto& alt) -> Value {
                using Alt = std::remove_cvref_t<decltype(alt)>;
                std::string_view wire = desc.variants[value.index()].wire;
                if constexpr (HasSchema<Alt>) {
                    Object o;
                    o.insert(std::string(wire), codec<Alt>::to_value(alt));
                    return Value(std::move(o));
                } else {
                    return Value(wire);
                }
            },
            value);
    }
};

template <class... A>
    requires Described<std::variant<A...>>
constexpr std::string_view wire_name(const std::variant<A...>& value) {
    return enumeration<std::variant<A...>>.variants[value.index()].wire;
}

template <class... A>
    requires Described<std::variant<A...>>
constexpr std::string_view display_name(const std::variant<A...>& value) {
    return enumeration<std::variant<A...>>.variants[value.index()].display;
}

// ---- Entry points ----

// One value of T at the reader's position; the reader moves on behind it.
// The result is built where the caller receives it (one return object on every path), so
// a large record is never moved out of a local.
template <class T>
std::expected<T, Error> read(Reader& r) {
    std::expected<T, Error> out{std::in_place};
    if (Status st = codec<T>::read(r, *out); !st) out = std::unexpected(std::move(st.error()));
    return out;
}

// A whole document: one value, whitespace around it, nothing else ("trailing characters").
template <class T>
std::expected<T, Error> read_document(std::string_view input, Input mode, int nesting_limit = kNestingLimit) {
    Reader r(input, mode, nesting_limit);
    std::expected<T, Error> out{std::in_place};
    if (Status st = r.finish_document(codec<T>::read(r, *out)); !st) out = std::unexpected(std::move(st.error()));
    return out;
}

template <class T>
std::expected<T, Error> read_text(std::string_view text) {
    return read_document<T>(text, Input::Text);
}

template <class T>
std::expected<T, Error> read_bytes(std::string_view bytes) {
    return read_document<T>(bytes, Input::Bytes);
}

template <class T>
std::expected<T, Error> read_bytes(std::span<const std::uint8_t> bytes) {
    return read_document<T>(platform::as_text(bytes), Input::Bytes);
}

template <class T>
std::expected<T, Error> from_value(const Value& v) {
    std::expected<T, Error> out{std::in_place};
    if (Status st = codec<T>::read(v, *out, Source::Buffered); !st) out = std::unexpected(std::move(st.error()));
    return out;
}

template <class T>
std::expected<T, Error> from_tag_buffer(const Value& v) {
    std::expected<T, Error> out{std::in_place};
    if (Status st = codec<T>::read(v, *out, Source::TagBuffer); !st) out = std::unexpected(std::move(st.error()));
    return out;
}

// The tag buffer of a tagged object: the value at the reader read whole, every member of
// every object kept in input order, repeats included. Nesting counts as for any kept value.
inline std::expected<Value, Error> read_tag_buffer(Reader& r) {
    Value v;
    if (auto st = r.value(v, true); !st) return std::unexpected(st.error());
    return v;
}

// A buffered value of a whole document.
inline std::expected<Value, Error> parse_text(std::string_view text) { return read_text<Value>(text); }
inline std::expected<Value, Error> parse_bytes(std::string_view bytes) { return read_bytes<Value>(bytes); }

template <class T>
void write(std::string& out, const T& value) {
    Writer w(out);
    codec<T>::write(w, value);
}

template <class T>
std::string to_json(const T& value) {
    std::string out;
    write(out, value);
    return out;
}

template <class T>
void write_pretty(std::string& out, const T& value, std::size_t depth = 0, std::string_view unit = "  ") {
    Writer w(out, depth, unit);
    codec<T>::write(w, value);
}

template <class T>
Value to_value(const T& value) {
    return codec<T>::to_value(value);
}

template <class T>
void write_member(Writer& w, std::string_view key, const T& value) {
    w.key(key);
    codec<T>::write(w, value);
}

template <class T>
void insert_member(Object& object, std::string_view key, const T& value) {
    object.insert(std::string(key), codec<T>::to_value(value));
}

}  // namespace ozra::json
