#pragma once
// The resource/effect taxonomy: classes in priority order, each with the coarse verb it
// maps down to, its effect and the predicate rows that select it (OR-ed). The last class
// is the unconditional residual `unresolved`, so every action lands in exactly one class.
//
// `parse_taxonomy` reads a TOML document and validates it into the class list, or refuses
// it with the first fault it finds. It is a pure function of the text.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "classify/glob.hpp"
#include "json/enumeration.hpp"
#include "records/content_enums.hpp"
#include "records/observed_facts.hpp"

namespace ozra::classify {

// The closed vocabulary of tests, in this order.
enum class PredicateKind : std::uint8_t { HostSet, PathGlob, MethodSet, ArgvToken, RowThreshold, FactFlag, Always };

// The boolean facts a fact_flag row can name.
enum class FactFlagName : std::uint8_t {
    HasHost,
    IsSecret,
    IsPayment,
    IsModelCall,
    IsLocalCompute,
    EffectDestructive,
    IsIdentityChange,
};

// The names a document uses, in FactFlagName order.
inline constexpr std::string_view kFactFlagNames[] = {"has_host",         "is_secret",          "is_payment",
                                                      "is_model_call",    "is_local_compute",   "effect_destructive",
                                                      "is_identity_change"};

// Validated predicates, one form per kind. Hosts, suffixes and tokens are trimmed and
// ASCII-lower-cased; methods upper-cased; globs and flags kept as written.
struct HostSet {
    std::vector<std::string> hosts;
    std::vector<std::string> host_suffixes;
};
struct PathGlob {
    std::vector<std::string> globs;
    std::vector<GlobParts> parts;  // glob_parts of each glob, worked out at load
};
struct MethodSet {
    std::vector<records::HttpMethod> methods;
};
struct ArgvToken {
    std::vector<std::string> tokens;
};
struct RowThreshold {
    std::uint64_t threshold = 1;  // at least 1
};
struct FactFlag {
    FactFlagName flag = FactFlagName::HasHost;
};
struct Always {};

using TaxonomyPredicate = std::variant<HostSet, PathGlob, MethodSet, ArgvToken, RowThreshold, FactFlag, Always>;

struct TaxonomyClass {
    std::string id;
    records::Verb coarse_verb = records::Verb::ToolCall;
    records::Effect effect = records::Effect::EffectUnknown;
    std::vector<TaxonomyPredicate> predicates;  // never empty
};

// The id of the residual class, last in every validated list.
inline constexpr std::string_view kResidualClass = "unresolved";

struct TaxonomyError {
    enum class Kind : std::uint8_t {
        Parse,               // toml_text: the TOML reader's error, rendered with the source
        ExtendUnknownClass,  // class_id: the `class` of the first [[extend]] row
        DuplicateClass,      // class_id
        NoPredicates,        // class_id
        MalformedPredicate,  // class_id, predicate, detail
        UnknownFlag,         // class_id, flag
        ExtraResidual,       // class_id (the first), second_id
        NotTotal,            // class_id: the last class's id, or empty
    };

    Kind kind = Kind::Parse;
    std::string toml_text;
    std::string class_id;
    std::string second_id;
    std::string flag;
    std::string detail;
    PredicateKind predicate = PredicateKind::HostSet;

    // The display text, e.g. "duplicate class id `x` in taxonomy".
    std::string message() const;
};

std::expected<std::vector<TaxonomyClass>, TaxonomyError> parse_taxonomy(std::string_view text);

}  // namespace ozra::classify

namespace ozra::json {

template <>
inline constexpr auto enumeration<classify::PredicateKind> = enum_names(
    "PredicateKind", name("host_set", "HostSet"), name("path_glob", "PathGlob"), name("method_set", "MethodSet"),
    name("argv_token", "ArgvToken"), name("row_threshold", "RowThreshold"), name("fact_flag", "FactFlag"),
    name("always", "Always"));

}  // namespace ozra::json
