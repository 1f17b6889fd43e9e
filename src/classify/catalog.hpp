#pragma once
// The catalog of fine-grained agent actions: ten lanes (domains), each action mapped down
// to one coarse verb, with its target type and the typed fields a policy can test. The
// built-in document is data/actions.toml; it is read and checked afresh on every call.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/content_enums.hpp"
#include "toml/record.hpp"

namespace ozra::classify {

enum class FieldType : std::uint8_t { Bool, Enum, Host, Money, Number, String };
enum class FieldOp : std::uint8_t { Eq, Gt, Lt, In, Matches };
enum class TargetType : std::uint8_t { Host, None, Path, Payee, Recipient, Resource, Selector, Url };

struct FieldRow {
    std::string name;
    FieldType type = FieldType::Bool;
    std::vector<FieldOp> ops;
    std::optional<std::vector<std::string>> values;
};

struct ActionRow {
    std::string domain;
    std::string domain_label;
    std::string id;
    std::string label;
    records::Verb coarse_verb = records::Verb::LlmCall;
    TargetType target_type = TargetType::Host;
    std::string target_label;
    std::vector<FieldRow> field;
};

struct CatalogDocument {
    std::vector<ActionRow> action;
};

struct CatalogDomain {
    std::string id;
    std::string label;  // the domain label of the domain's first action
    std::vector<ActionRow> actions;
};

using Catalog = std::vector<CatalogDomain>;

struct CatalogError {
    enum class Kind : std::uint8_t { CatalogParse, DuplicateActionId, EnumWithoutValues, ValuesOnNonEnum, FieldWithoutOps };
    Kind kind;
    std::string id;       // the action id (all but CatalogParse)
    std::string name;     // the field name (the field cases)
    FieldType type{};     // ValuesOnNonEnum
    std::string toml;     // CatalogParse: the TOML reader's rendered text
};

std::string fmt_catalog_error(const CatalogError& error);

// A catalog document checked: ids unique across all domains; every field with ops; enum
// fields, and only they, with values. The first fault ends the load.
std::expected<Catalog, CatalogError> load_catalog(std::string_view text);

// The built-in catalog.
std::expected<Catalog, CatalogError> builtin_catalog();

}  // namespace ozra::classify

namespace ozra::json {

template <>
inline constexpr auto enumeration<classify::FieldType> =
    enum_names("FieldType", name("bool", "Bool"), name("enum", "Enum"), name("host", "Host"),
               name("money", "Money"), name("number", "Number"), name("string", "String"));

template <>
inline constexpr auto enumeration<classify::FieldOp> =
    enum_names("FieldOp", name("eq"), name("gt"), name("lt"), name("in"), name("matches"));

template <>
inline constexpr auto enumeration<classify::TargetType> =
    enum_names("TargetType", name("host"), name("none"), name("path"), name("payee"), name("recipient"),
               name("resource"), name("selector"), name("url"));

}  // namespace ozra::json

namespace ozra::toml {

template <>
inline constexpr auto schema<classify::FieldRow> = record<classify::FieldRow>(
    "FieldRow", required("name", &classify::FieldRow::name), required("type", &classify::FieldRow::type),
    required("ops", &classify::FieldRow::ops), optional("values", &classify::FieldRow::values));

template <>
inline constexpr auto schema<classify::ActionRow> = record<classify::ActionRow>(
    "ActionRow", required("domain", &classify::ActionRow::domain),
    required("domain_label", &classify::ActionRow::domain_label), required("id", &classify::ActionRow::id),
    required("label", &classify::ActionRow::label), required("coarse_verb", &classify::ActionRow::coarse_verb),
    required("target_type", &classify::ActionRow::target_type),
    required("target_label", &classify::ActionRow::target_label), defaulted("field", &classify::ActionRow::field));

template <>
inline constexpr auto schema<classify::CatalogDocument> =
    record<classify::CatalogDocument>("CatalogDocument", defaulted("action", &classify::CatalogDocument::action));

}  // namespace ozra::toml
