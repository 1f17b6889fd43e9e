#pragma once
// What the content guardrail found in an action's texts and what it demanded. The reader
// accepts any combination (a block decision, an empty findings list); only the pipeline
// restricts what it makes.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "json/record.hpp"

namespace ozra::records {

enum class GuardrailCategory : std::uint8_t { PromptInjection, Jailbreak, ToolPoisoning };
enum class GuardrailSeverity : std::uint8_t { Suspicious, Malicious };
enum class GuardrailDecision : std::uint8_t { Block, RequireApproval };

// Where the matching text was found. Only an argument carries data: the top-level key of
// the argument whose string value matched. It can never be given as a plain string.
struct ToolDescriptionSurface {
    friend bool operator==(const ToolDescriptionSurface&, const ToolDescriptionSurface&) = default;
};
struct ToolResultSurface {
    friend bool operator==(const ToolResultSurface&, const ToolResultSurface&) = default;
};
struct ArgumentSurface {
    std::string path;
    friend bool operator==(const ArgumentSurface&, const ArgumentSurface&) = default;
};
using GuardrailSurface = std::variant<ToolDescriptionSurface, ToolResultSurface, ArgumentSurface>;

struct GuardrailFindingRecord {
    GuardrailCategory category = GuardrailCategory::PromptInjection;
    GuardrailSurface surface;
    std::string pattern_id;
    GuardrailSeverity severity = GuardrailSeverity::Suspicious;

    friend bool operator==(const GuardrailFindingRecord&, const GuardrailFindingRecord&) = default;
};

struct GuardrailRecord {
    std::vector<GuardrailFindingRecord> findings;  // in scan order; may be empty
    GuardrailDecision decision = GuardrailDecision::RequireApproval;

    friend bool operator==(const GuardrailRecord&, const GuardrailRecord&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto enumeration<records::GuardrailCategory> =
    enum_names("GuardrailCategory", name("prompt_injection"), name("jailbreak"), name("tool_poisoning"));

template <>
inline constexpr auto enumeration<records::GuardrailSeverity> =
    enum_names("GuardrailSeverity", name("suspicious"), name("malicious"));

template <>
inline constexpr auto enumeration<records::GuardrailDecision> =
    enum_names("GuardrailDecision", name("block"), name("require_approval"));

template <>
inline constexpr auto schema<records::ArgumentSurface> =
    record<records::ArgumentSurface>("Argument", required("path", &records::ArgumentSurface::path));

template <>
inline constexpr auto enumeration<records::GuardrailSurface> =
    enum_names("GuardrailSurface", name("tool_description", "ToolDescription"), name("tool_result", "ToolResult"),
               name("argument", "Argument"));

template <>
inline constexpr auto schema<records::GuardrailFindingRecord> = record<records::GuardrailFindingRecord>(
    "GuardrailFindingRecord", required("category", &records::GuardrailFindingRecord::category),
    required("surface", &records::GuardrailFindingRecord::surface),
    required("pattern_id", &records::GuardrailFindingRecord::pattern_id),
    required("severity", &records::GuardrailFindingRecord::severity));

template <>
inline constexpr auto schema<records::GuardrailRecord> =
    record<records::GuardrailRecord>("GuardrailRecord", required("findings", &records::GuardrailRecord::findings),
                                     required("decision", &records::GuardrailRecord::decision));

}  // namespace ozra::json
