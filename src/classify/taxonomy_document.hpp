/*
 * Describes the taxonomy TOML document as written and binds its keys to fields through toml
 * schemas, so toml::load can fill a TaxonomyDocument from its [[class]] and [[extend]] arrays.
 * Rows hold every parameter any predicate kind might use. Which ones matter for a given kind, and
 * whether they are present, is checked later by parse_taxonomy, which also refuses every extend
 * row.
 */
#pragma once
// The taxonomy document as written, before validation: [[class]] tables with their
// [[class.predicate]] rows, and [[extend]] rows (which the loader always refuses).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "classify/taxonomy.hpp"
#include "toml/record.hpp"

namespace ozra::classify {

// Lists may be omitted and default to empty, and threshold and flag stay absent unless written, so
// the loader can tell a missing parameter from one given.
struct PredicateRow {
    PredicateKind kind = PredicateKind::HostSet;
    std::vector<std::string> hosts;
    std::vector<std::string> host_suffixes;
    std::vector<std::string> path_globs;
    std::vector<std::string> methods;
    std::vector<std::string> tokens;
    std::optional<std::uint64_t> threshold;
    std::optional<std::string> flag;
};

// A class may omit its predicate rows here; the loader then refuses it as NoPredicates.
struct ClassRow {
    std::string id;
    records::Verb coarse_verb = records::Verb::ToolCall;
    records::Effect effect = records::Effect::EffectUnknown;
    std::vector<PredicateRow> predicate;
};

// Read from the document's extend key with its target under the key class; the loader refuses the
// document when any such row exists, naming the first row's class.
struct ExtendRow {
    std::string class_id;
    PredicateKind kind = PredicateKind::HostSet;
    std::vector<std::string> hosts;
    std::vector<std::string> host_suffixes;
    std::vector<std::string> path_globs;
    std::vector<std::string> methods;
    std::vector<std::string> tokens;
};

// Classes keep document order, which becomes the priority order after validation.
struct TaxonomyDocument {
    std::vector<ClassRow> classes;
    std::vector<ExtendRow> extend;
};

}  // namespace ozra::classify

namespace ozra::toml {

template <>
inline constexpr auto schema<classify::PredicateRow> =
    record<classify::PredicateRow>("PredicateRow", required("kind", &classify::PredicateRow::kind),
                                   defaulted("hosts", &classify::PredicateRow::hosts),
                                   defaulted("host_suffixes", &classify::PredicateRow::host_suffixes),
                                   defaulted("path_globs", &classify::PredicateRow::path_globs),
                                   defaulted("methods", &classify::PredicateRow::methods),
                                   defaulted("tokens", &classify::PredicateRow::tokens),
                                   optional("threshold", &classify::PredicateRow::threshold),
                                   optional("flag", &classify::PredicateRow::flag));

template <>
inline constexpr auto schema<classify::ClassRow> =
    record<classify::ClassRow>("ClassRow", required("id", &classify::ClassRow::id),
                               required("coarse_verb", &classify::ClassRow::coarse_verb),
                               required("effect", &classify::ClassRow::effect),
                               defaulted("predicate", &classify::ClassRow::predicate));

// The TOML key class is bound to class_id here, as it is to classes in the document schema below.
template <>
inline constexpr auto schema<classify::ExtendRow> =
    record<classify::ExtendRow>("ExtendRow", required("class", &classify::ExtendRow::class_id),
                                required("kind", &classify::ExtendRow::kind),
                                defaulted("hosts", &classify::ExtendRow::hosts),
                                defaulted("host_suffixes", &classify::ExtendRow::host_suffixes),
                                defaulted("path_globs", &classify::ExtendRow::path_globs),
                                defaulted("methods", &classify::ExtendRow::methods),
                                defaulted("tokens", &classify::ExtendRow::tokens));

template <>
inline constexpr auto schema<classify::TaxonomyDocument> =
    record<classify::TaxonomyDocument>("TaxonomyDocument", defaulted("class", &classify::TaxonomyDocument::classes),
                                       defaulted("extend", &classify::TaxonomyDocument::extend));

}  // namespace ozra::toml
