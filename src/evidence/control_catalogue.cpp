/*
 * Turns the catalogue TOML text into validated Control rows. load_control_catalogue parses the
 * text with the ControlDocument schema, then checks each row in document order and stops at the
 * first failure, which refuse wraps as a ControlsError. parse_evidence_kinds maps a row's evidence
 * id texts to an EvidenceSet. load_builtin_control_catalogue feeds in the embedded controls.toml,
 * and ControlsError::message turns each failure kind into one line of text.
 */
#include "evidence/control_catalogue.hpp"

#include <algorithm>
#include <utility>

#include "platform/embedded_data.hpp"

namespace ozra::evidence {

namespace {

// Builds the failure result. detail and framework have defaults because only some kinds fill them:
// Parse carries no control id, and only DuplicateControl needs a framework.
std::unexpected<ControlsError> refuse(ControlsError::Kind kind, std::string control_id, std::string detail = {},
                                      Framework framework = Framework::Soc2) {
    return std::unexpected(ControlsError{kind, std::move(detail), std::move(control_id), framework});
}

}  // namespace

std::string ControlsError::message() const {
    switch (kind) {
        case Kind::Parse: return "parsing controls catalogue: " + detail;
        case Kind::UnknownEvidence:
            return "control `" + control_id + "` references unknown evidence id `" + detail + "`";
        case Kind::NoRequiredEvidence: return "control `" + control_id + "` lists no `evidence_required`";
        case Kind::DuplicateControl:
            return "duplicate control `" + std::string(json::display_name(framework)) + "/" + control_id +
                   "` in catalogue";
    }
    // Reached only for a kind value outside the enumerators; the raw detail is returned as the
    // message.
    return detail;
}

std::expected<EvidenceSet, ControlsError> parse_evidence_kinds(std::string_view control_id,
                                                               const std::vector<std::string>& ids) {
    EvidenceSet kinds;
    for (const std::string& id : ids) {
        auto kind = json::from_wire_name<EvidenceKind>(id);
        if (!kind) return refuse(ControlsError::Kind::UnknownEvidence, std::string(control_id), id);
        kinds.insert(*kind);
    }
    return kinds;
}

std::expected<ControlCatalogue, ControlsError> load_control_catalogue(std::string_view text) {
    auto document = toml::load<ControlDocument>(text);
    if (!document) return refuse(ControlsError::Kind::Parse, {}, std::move(document.error()));

    ControlCatalogue catalogue;
    catalogue.reserve(document->control.size());
    for (ControlRow& row : document->control) {
        // A duplicate means the same id within the same framework. The same id under two different
        // frameworks is two separate controls.
        const bool seen = std::ranges::any_of(catalogue, [&](const Control& c) {
            return c.framework == row.framework && c.id == row.id;
        });
        if (seen) return refuse(ControlsError::Kind::DuplicateControl, std::move(row.id), {}, row.framework);
        auto required = parse_evidence_kinds(row.id, row.evidence_required);
        if (!required) return std::unexpected(std::move(required.error()));
        // A row without evidence_required gets an empty list from the defaulted schema field, so
        // it is refused here rather than by the TOML reader.
        if (required->empty()) return refuse(ControlsError::Kind::NoRequiredEvidence, std::move(row.id));
        auto helps = parse_evidence_kinds(row.id, row.evidence_helps);
        if (!helps) return std::unexpected(std::move(helps.error()));
        // row is moved from only after every check has passed; earlier moves of row.id happen only
        // on refusal paths, which return at once.
        catalogue.push_back(Control{std::move(row.id), row.framework, std::move(row.title), *required, *helps,
                                    std::move(row.manual_attestation)});
    }
    return catalogue;
}

std::expected<ControlCatalogue, ControlsError> load_builtin_control_catalogue() {
    auto text = platform::embedded_file("controls.toml");
    if (!text) return refuse(ControlsError::Kind::Parse, {}, "the built-in document controls.toml is missing");
    return load_control_catalogue(*text);
}

}  // namespace ozra::evidence
