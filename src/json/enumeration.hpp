#pragma once
// Enumerations: a closed set of variants in a fixed order, each with its wire name (the
// JSON string that carries it) and, where it has one, its display name (CamelCase, for
// diagnostics; never read back).
//
// Declaring one (plain enum whose values are 0, 1, 2... in variant order):
//
//   enum class ApproverDecision : std::uint8_t { Approved, Rejected, Escalated };
//   template <>
//   inline constexpr auto ozra::json::enumeration<ApproverDecision> = ozra::json::enum_names(
//       "ApproverDecision", ozra::json::name("approved", "Approved"),
//       ozra::json::name("rejected", "Rejected"), ozra::json::name("escalated", "Escalated"));
//
// A data-carrying enumeration is a std::variant whose alternatives are empty structs (unit
// variants) or records with a schema (variants with fields), described the same way; see
// record.hpp.
//
// Reading (direct): a JSON string naming a variant, or an object with exactly that one
// key whose value is null (or, for a variant with fields, the fields' record). Reading from
// a buffered value or a tag buffer has its own texts (record.hpp). Writing: the wire name
// as a JSON string.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>

#include "json/codec.hpp"

namespace ozra::json {

struct VariantName {
    std::string_view wire;
    std::string_view display;  // empty when the enumeration has no display names
};

constexpr VariantName name(std::string_view wire, std::string_view display = {}) { return VariantName{wire, display}; }

template <std::size_t N>
struct EnumDescription {
    std::string_view type_name;
    std::array<VariantName, N> variants;
    std::array<std::string_view, N> wires;
};

template <class... V>
constexpr EnumDescription<sizeof...(V)> enum_names(std::string_view type_name, V... variants) {
    static_assert((std::is_same_v<V, VariantName> && ...), "list variants with json::name(...)");
    EnumDescription<sizeof...(V)> d{type_name, {variants...}, {variants.wire...}};
    for (std::size_t i = 0; i < d.wires.size(); ++i)
        for (std::size_t j = i + 1; j < d.wires.size(); ++j)
            if (d.wires[i] == d.wires[j]) throw "two variants share a wire name";  // compile-time error
    return d;
}

struct NotDescribed {};

// Specialized once per enumeration.
template <class E>
inline constexpr NotDescribed enumeration{};

template <class E>
concept Described = !std::is_same_v<std::remove_cvref_t<decltype(enumeration<E>)>, NotDescribed>;

namespace detail {

// What the non-template reading code needs to know of one enumeration.
struct EnumInfo {
    std::string_view type_name;
    const VariantName* variants;
    const std::string_view* wires;
    std::size_t count;
};

template <class E>
constexpr EnumInfo enum_info() {
    return EnumInfo{enumeration<E>.type_name, enumeration<E>.variants.data(), enumeration<E>.wires.data(),
                    enumeration<E>.variants.size()};
}

// The variant whose wire name is `name`, or the unknown-variant failure (no position).
std::expected<std::size_t, Error> match_variant(const EnumInfo& e, std::string_view name);

// Direct reading, first part: the string form (object_form false; the reader stands after
// the closing quote) or the object form up to its colon (object_form true; the reader
// stands before the variant's value, one nesting level entered).
std::expected<std::size_t, Error> read_variant_head(Reader& r, const EnumInfo& e, bool& object_form);
// The null value of a unit variant in the object form.
Status read_unit_payload(Reader& r);
// The closing brace of the object form (gives the nesting level back).
Status finish_variant_object(Reader& r);

// Reading from a value: the variant and its payload (nullptr for the string form).
struct ValueVariant {
    std::size_t index;
    const Value* payload;
};
std::expected<ValueVariant, Error> value_variant_head(const Value& v, const EnumInfo& e);
// The payload of a unit variant: null; from a tag buffer an empty object as well.
Status value_unit_payload(const Value& payload, Source from);

// A whole unit variant, by its name or in the one-key object form: its index.
std::expected<std::size_t, Error> read_unit_variant(Reader& r, const EnumInfo& e);
std::expected<std::size_t, Error> read_unit_variant(const Value& v, const EnumInfo& e, Source from);

}  // namespace detail

// The wire name and display name of a value.
template <Described E>
    requires std::is_enum_v<E>
constexpr std::string_view wire_name(E value) {
    return enumeration<E>.variants[static_cast<std::size_t>(value)].wire;
}

template <Described E>
    requires std::is_enum_v<E>
constexpr std::string_view display_name(E value) {
    return enumeration<E>.variants[static_cast<std::size_t>(value)].display;
}

// The name matcher: the value whose wire name equals `name` exactly, or the
// unknown-variant failure (without position).
template <Described E>
    requires std::is_enum_v<E>
std::expected<E, Error> from_wire_name(std::string_view name) {
    static constexpr detail::EnumInfo info = detail::enum_info<E>();
    auto i = detail::match_variant(info, name);
    if (!i) return std::unexpected(i.error());
    return static_cast<E>(*i);
}

template <Described E>
    requires std::is_enum_v<E>
struct codec<E> {
    static constexpr detail::EnumInfo info = detail::enum_info<E>();

    static Status read(Reader& r, E& out) {
        auto i = detail::read_unit_variant(r, info);
        if (!i) return std::unexpected(i.error());
        out = static_cast<E>(*i);
        return {};
    }

    static Status read(const Value& v, E& out, Source from) {
        auto i = detail::read_unit_variant(v, info, from);
        if (!i) return std::unexpected(i.error());
        out = static_cast<E>(*i);
        return {};
    }

    static void write(Writer& w, E value) { w.string(wire_name(value)); }
    static Value to_value(E value) { return Value(wire_name(value)); }
};

}  // namespace ozra::json
