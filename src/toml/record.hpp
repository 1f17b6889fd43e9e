#pragma once
// Typed TOML documents: one description per record, read by one procedure, with the same
// vocabulary as the JSON record layer (json/record.hpp) and the same texts in its
// messages. Every TOML document of the system (taxonomy, action catalog, policy file,
// control catalogue) is declared this way; nobody walks a TOML tree by hand.
//
// ---- Declaring a document --------------------------------------------------------------
//
//   struct PredicateRow {
//       PredicateKind kind;                        // an enumeration (json/enumeration.hpp)
//       std::vector<std::string> hosts;
//       std::optional<std::uint64_t> threshold;
//   };
//   struct ClassRow {
//       std::string id;
//       records::Verb coarse_verb;
//       std::vector<PredicateRow> predicate;        // [[class.predicate]]
//   };
//   struct TaxonomyDocument {
//       std::vector<ClassRow> classes;             // [[class]]
//   };
//
//   template <>
//   inline constexpr auto ozra::toml::schema<PredicateRow> = ozra::toml::record<PredicateRow>(
//       "PredicateRow",                                  // "struct PredicateRow" in messages
//       toml::required("kind", &PredicateRow::kind),
//       toml::defaulted("hosts", &PredicateRow::hosts),
//       toml::optional("threshold", &PredicateRow::threshold));
//   ... one schema for ClassRow and one for TaxonomyDocument (the root table) ...
//
//   std::expected<TaxonomyDocument, std::string> doc = toml::load<TaxonomyDocument>(text);
//   // or toml::read_document<T>(text) for the toml::Error, whose render(text) gives the text
//
// (The specialization must be written at namespace scope enclosing ozra::toml: the global
// namespace, `ozra`, or inside `namespace ozra::toml { ... }`.)
//
// Fields, in declaration order (= the order of the array form):
//   toml::required(key, &T::m)    must be given: "missing field `key`", placed at the table.
//   toml::optional(key, &T::m)    m is std::optional<K>; absent is none.
//   toml::defaulted(key, &T::m)   absent takes the value-initialised member (empty list,
//                                 false, 0, the first variant), or
//     .by_default(v)               a default of its own.
// Unknown keys are skipped; `.refuse_unknown_keys()` after record(...) refuses them with
// "unknown field `k`, expected one of `a`, `b`, ..." placed at the key.
//
// A record is read from a table (standard, inline, or an element of an array of tables)
// or from an array, positionally in declaration order: an array missing a required element
// fails with "invalid length N, expected struct X with M elements", N the position (from 0)
// of the first missing required field; an array too long with "invalid length N, expected
// M elements in sequence". Anything else: "invalid type: <found>, expected struct X".
//
// Kinds are taken from the member types:
//   std::string                    a string ("a string")
//   bool                           a boolean ("a boolean")
//   std::int64_t, std::uint64_t, std::uint32_t, std::uint16_t, std::uint8_t, std::int32_t
//                                  an integer; out of range: "invalid value: integer `-1`,
//                                  expected u64"; another type: "invalid type: ..., expected
//                                  u64" (the range texts i64, u64, u32, u16, u8, i32)
//   std::vector<K>                 an array ("a sequence")
//   std::optional<K>               as a field: absent is none (TOML has no null)
//   an enumeration                 declared with json::enumeration<E> (json/enumeration.hpp):
//                                  a string naming the variant, or a table with exactly that
//                                  one key whose value is {} or []; "unknown variant `x`,
//                                  expected one of ...", "wanted exactly 1 element, found 0
//                                  elements", "wanted exactly 1 element, more than 1
//                                  element", "wanted string or table"
//   another record                 a nested table or array
//   toml::Node                     the value as it was written, kept (node.hpp)
//   json::Value                    any value as JSON, converted as toml/to_json.hpp says
//                                  (include that header)
//   an untagged enumeration        std::variant<A, B, ...> declared with
//                                    template <> inline constexpr auto ozra::toml::untagged<V>
//                                        = ozra::toml::untagged_enum("VerbMatch");
//                                  each alternative is tried in order, the first that reads
//                                  wins (an enumeration alternative from a string only, never
//                                  from the one-key table form); none: "data did not match any
//                                  variant of untagged enum VerbMatch"
// A type with a quirk of its own (an internally tagged table, say) specializes
// toml::codec<T> with one function: static Status read(const Node& node, T& out); its
// failures are toml::Error values placed with the node's span (toml::fail_at).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/enumeration.hpp"
#include "json/record.hpp"
#include "toml/error.hpp"
#include "toml/node.hpp"
#include "toml/parse.hpp"
#include "toml/record_engine.hpp"

namespace ozra::toml {

// The field and record descriptions are the JSON record layer's own.
using json::defaulted;
using json::optional;
using json::record;
using json::required;

// Specialized once per record.
template <class T>
inline constexpr json::NoSchema schema{};

template <class T>
concept HasSchema = !std::is_same_v<std::remove_cvref_t<decltype(schema<T>)>, json::NoSchema>;

template <class T>
struct codec;

template <>
struct codec<std::string> {
    static Status read(const Node& node, std::string& out) {
        if (node.kind != NodeKind::String) return fail_at(node.span, json::invalid_type(describe(node), "a string"));
        out = node.text;
        return {};
    }
};

template <>
struct codec<bool> {
    static Status read(const Node& node, bool& out) {
        if (node.kind != NodeKind::Boolean) return fail_at(node.span, json::invalid_type(describe(node), "a boolean"));
        out = node.boolean;
        return {};
    }
};

namespace detail {
template <class I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else static_assert(sizeof(I) == 0, "no range text for this integer type");
}
}  // namespace detail

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct codec<I> {
    static Status read(const Node& node, I& out) {
        constexpr std::int64_t min =
            std::is_signed_v<I> ? static_cast<std::int64_t>(std::numeric_limits<I>::min()) : 0;
        constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<I>::max());
        auto n = detail::read_integer(node, min, max, detail::integer_name<I>());
        if (!n) return std::unexpected(std::move(n.error()));
        out = static_cast<I>(*n);
        return {};
    }
};

template <>
struct codec<Node> {
    static Status read(const Node& node, Node& out) {
        out = node;
        return {};
    }
};

template <class T>
struct codec<std::vector<T>> {
    static Status read(const Node& node, std::vector<T>& out) {
        if (!node.is_array()) return fail_at(node.span, json::invalid_type(describe(node), "a sequence"));
        out.clear();
        out.reserve(node.items.size());
        for (const Node& e : node.items) {
            out.emplace_back();
            if (auto st = codec<T>::read(e, out.back()); !st) return st;
        }
        return {};
    }
};

template <class T>
struct codec<std::optional<T>> {
    static Status read(const Node& node, std::optional<T>& out) {
        out.emplace();
        return codec<T>::read(node, *out);
    }
};

template <json::Described E>
    requires std::is_enum_v<E>
struct codec<E> {
    static constexpr json::detail::EnumInfo info = json::detail::enum_info<E>();
    static Status read(const Node& node, E& out) {
        auto i = detail::read_variant(node, info);
        if (!i) return std::unexpected(std::move(i.error()));
        out = static_cast<E>(*i);
        return {};
    }
};

// ---- Records ----

namespace detail {

template <class T, std::size_t I>
struct FieldFns : json::detail::FieldAccess<schema<T>, I> {
    using Access = json::detail::FieldAccess<schema<T>, I>;
    using typename Access::M;
    using Access::absent;
    using Access::field;
    using Access::member;

    static Status read(const Node& node, void* p) { return codec<M>::read(node, member(p)); }

    static constexpr FieldOps ops() { return FieldOps{field.key, field.presence, &read, &absent}; }
};

template <class T>
struct RecordTable {
    static constexpr std::size_t N = json::detail::field_count<schema<T>>;

    template <std::size_t... I>
    static constexpr std::array<FieldOps, N> make_fields(std::index_sequence<I...>) {
        return {FieldFns<T, I>::ops()...};
    }

    static constexpr std::array<FieldOps, N> fields = make_fields(std::make_index_sequence<N>{});
    static constexpr std::array<std::string_view, N> keys = json::detail::field_keys<schema<T>>();
    static constexpr RecordOps ops{schema<T>.name, schema<T>.unknown, fields.data(), keys.data(), N};
};

}  // namespace detail

template <HasSchema T>
struct codec<T> {
    static Status read(const Node& node, T& out) {
        return detail::read_record(node, detail::RecordTable<T>::ops, &out);
    }
};

// ---- Untagged enumerations ----

struct UntaggedDescription {
    std::string_view type_name;
};

constexpr UntaggedDescription untagged_enum(std::string_view type_name) { return UntaggedDescription{type_name}; }

struct NotUntagged {};

// Specialized once per untagged enumeration (a std::variant).
template <class V>
inline constexpr NotUntagged untagged{};

template <class V>
concept Untagged = !std::is_same_v<std::remove_cvref_t<decltype(untagged<V>)>, NotUntagged>;

template <class... A>
    requires Untagged<std::variant<A...>>
struct codec<std::variant<A...>> {
    using V = std::variant<A...>;

    template <std::size_t I>
    static bool try_one(const Node& node, V& out) {
        using Alt = std::variant_alternative_t<I, V>;
        // An enumeration among the alternatives is named by its string alone: the one-key
        // table form belongs to a plain enumeration, not to a case of an untagged one.
        if constexpr (std::is_enum_v<Alt>) {
            if (node.kind != NodeKind::String) return false;
        }
        Alt alt{};
        if (!codec<Alt>::read(node, alt)) return false;
        out.template emplace<I>(std::move(alt));
        return true;
    }

    template <std::size_t... I>
    static bool try_all(const Node& node, V& out, std::index_sequence<I...>) {
        return (try_one<I>(node, out) || ...);
    }

    static Status read(const Node& node, V& out) {
        if (try_all(node, out, std::index_sequence_for<A...>{})) return {};
        return fail_at(node.span, "data did not match any variant of untagged enum " +
                                      std::string(untagged<V>.type_name));
    }
};

// ---- Entry points ----

// A value of T from a node of a document.
template <class T>
std::expected<T, Error> from_node(const Node& node) {
    T out{};
    if (auto st = codec<T>::read(node, out); !st) return std::unexpected(std::move(st.error()));
    return out;
}

// A whole document read into T (a record: the root table).
template <class T>
std::expected<T, Error> read_document(std::string_view text) {
    auto root = parse(text);
    if (!root) return std::unexpected(std::move(root.error()));
    return from_node<T>(*root);
}

// The same, failures rendered with the source: the text every TOML document reports.
template <class T>
std::expected<T, std::string> load(std::string_view text) {
    auto doc = read_document<T>(text);
    if (!doc) return std::unexpected(doc.error().render(text));
    return std::move(*doc);
}

}  // namespace ozra::toml
