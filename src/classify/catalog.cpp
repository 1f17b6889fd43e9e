/*
 * Loads a TOML action catalog into domains and checks every action row, failing on the first
 * fault. load_catalog parses the text, rejects a repeated action id, runs check_fields on the row,
 * then appends the row to the domain of the same id, creating that domain the first time its id is
 * seen. Domains therefore keep the order in which they first appear, and actions keep document
 * order. builtin_catalog feeds the embedded actions.toml through the same path on every call, and
 * fmt_catalog_error renders any fault as one message.
 */
#include "classify/catalog.hpp"

#include <unordered_set>

#include "platform/embedded_data.hpp"
#include "platform/panic.hpp"

namespace ozra::classify {

namespace {

std::unexpected<CatalogError> field_fault(CatalogError::Kind kind, const ActionRow& row, const FieldRow& field) {
    return std::unexpected(CatalogError{kind, row.id, field.name, field.type, {}});
}

// Ops are checked before values, so a field with no ops reports FieldWithoutOps even when its
// values are also wrong.
std::expected<void, CatalogError> check_fields(const ActionRow& row) {
    for (const FieldRow& field : row.field) {
        if (field.ops.empty()) return field_fault(CatalogError::Kind::FieldWithoutOps, row, field);
        if (field.type == FieldType::Enum) {
            if (!field.values || field.values->empty())
                return field_fault(CatalogError::Kind::EnumWithoutValues, row, field);
        } else if (field.values) {
            return field_fault(CatalogError::Kind::ValuesOnNonEnum, row, field);
        }
    }
    return {};
}

}  // namespace

std::string fmt_catalog_error(const CatalogError& e) {
    switch (e.kind) {
        case CatalogError::Kind::CatalogParse: return "parsing action catalog: " + e.toml;
        case CatalogError::Kind::DuplicateActionId: return "duplicate action id `" + e.id + "` in catalog";
        case CatalogError::Kind::EnumWithoutValues:
            return "action `" + e.id + "` field `" + e.name + "` is type=enum but declares no values";
        case CatalogError::Kind::ValuesOnNonEnum:
            return "action `" + e.id + "` field `" + e.name + "` is type=" + std::string(json::display_name(e.type)) +
                   " but declares enum values";
        case CatalogError::Kind::FieldWithoutOps:
            return "action `" + e.id + "` field `" + e.name + "` declares no ops";
    }
    // Reached only for a kind value outside the five cases, giving an empty message.
    return {};
}

std::expected<Catalog, CatalogError> load_catalog(std::string_view text) {
    auto document = toml::load<CatalogDocument>(text);
    if (!document) return std::unexpected(CatalogError{CatalogError::Kind::CatalogParse, {}, {}, {}, document.error()});
    Catalog catalog;
    std::unordered_set<std::string> ids;
    for (ActionRow& row : document->action) {
        // The id is copied into the set before the row is moved out below. The duplicate check
        // runs before the field checks, so a repeated id with bad fields reports the duplicate.
        if (!ids.insert(row.id).second)
            return std::unexpected(CatalogError{CatalogError::Kind::DuplicateActionId, row.id, {}, {}, {}});
        if (auto st = check_fields(row); !st) return std::unexpected(std::move(st.error()));
        CatalogDomain* domain = nullptr;
        for (CatalogDomain& d : catalog)
            if (d.id == row.domain) domain = &d;
        // The domain's label comes from the first row of that domain; later rows' domain_label is
        // not compared.
        if (domain == nullptr) domain = &catalog.emplace_back(CatalogDomain{row.domain, row.domain_label, {}});
        domain->actions.push_back(std::move(row));
    }
    return catalog;
}

std::expected<Catalog, CatalogError> builtin_catalog() {
    const auto text = platform::embedded_file("actions.toml");
    // A missing embedded file is a panic rather than a CatalogError.
    if (!text) panic("the built-in action catalog is compiled into the module");
    return load_catalog(*text);
}

}  // namespace ozra::classify
