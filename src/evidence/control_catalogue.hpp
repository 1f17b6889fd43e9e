#pragma once
// The control catalogue: which detectable evidence satisfies which control of the five
// frameworks. It is data, a TOML document built into the module ("controls.toml"), parsed
// and validated on each use; nothing of it is cached.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/evidence_kind.hpp"
#include "toml/record.hpp"

namespace ozra::evidence {

// One [[control]] table as written. Evidence ids stay texts here: an unknown one is the
// catalogue's own failure, named with its control, not a schema failure.
struct ControlRow {
    std::string id;
    Framework framework = Framework::Soc2;
    std::string title;
    std::vector<std::string> evidence_required;
    std::vector<std::string> evidence_helps;
    std::string manual_attestation;
};

struct ControlDocument {
    std::vector<ControlRow> control;
};

// A validated row.
struct Control {
    std::string id;
    Framework framework = Framework::Soc2;
    std::string title;
    EvidenceSet required;  // never empty
    EvidenceSet helps;
    std::string manual_attestation;
};

// In document order, the order of the report.
using ControlCatalogue = std::vector<Control>;

struct ControlsError {
    enum class Kind { Parse, UnknownEvidence, NoRequiredEvidence, DuplicateControl };
    Kind kind = Kind::Parse;
    std::string detail;      // Parse: the TOML reader's text; UnknownEvidence: the evidence id
    std::string control_id;  // every case but Parse
    Framework framework = Framework::Soc2;  // DuplicateControl

    std::string message() const;
};

// Each text mapped to its kind (exact, case-sensitive); the first that names none fails,
// carrying `control_id` and that text.
std::expected<EvidenceSet, ControlsError> parse_evidence_kinds(std::string_view control_id,
                                                               const std::vector<std::string>& ids);

// Parses and validates a catalogue document. Per row, in this order: a (framework, id) seen
// before, an unknown required id, an empty required set, an unknown helping id. The first
// failure refuses the whole document.
std::expected<ControlCatalogue, ControlsError> load_control_catalogue(std::string_view text);

// The document built into the module.
std::expected<ControlCatalogue, ControlsError> load_builtin_control_catalogue();

}  // namespace ozra::evidence

namespace ozra::toml {

template <>
inline constexpr auto schema<evidence::ControlRow> = record<evidence::ControlRow>(
    "ControlRow", required("id", &evidence::ControlRow::id), required("framework", &evidence::ControlRow::framework),
    required("title", &evidence::ControlRow::title),
    defaulted("evidence_required", &evidence::ControlRow::evidence_required),
    defaulted("evidence_helps", &evidence::ControlRow::evidence_helps),
    required("manual_attestation", &evidence::ControlRow::manual_attestation));

template <>
inline constexpr auto schema<evidence::ControlDocument> =
    record<evidence::ControlDocument>("ControlDocument", defaulted("control", &evidence::ControlDocument::control));

}  // namespace ozra::toml
