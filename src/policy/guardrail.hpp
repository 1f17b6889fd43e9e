#pragma once
// The content guardrail: a fixed phrase scanner that looks for text trying to steer the
// agent (injected instructions, jailbreak phrases) in tool arguments, tool descriptions and
// tool results, and for the tell-tale phrases of a poisoned tool in the tool's own texts.
// Texts are lower-cased with the full Unicode mapping, then searched for each phrase as a
// plain substring (no word boundaries, no folding of blanks or punctuation).
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "records/guardrail.hpp"

namespace ozra::policy {

// One row of a phrase table; `phrase` is lower-case.
struct GuardrailPattern {
    std::string_view phrase;
    std::string_view pattern_id;
    records::GuardrailCategory category;
    records::GuardrailSeverity severity;
};

// Scanned on every surface, in this order.
extern const std::array<GuardrailPattern, 10> instruction_patterns;
// Scanned on the tool description and the tool result only, after instruction_patterns.
extern const std::array<GuardrailPattern, 6> tool_poisoning_patterns;

// What the guardrail is shown of one action. It borrows: the caller keeps the texts and
// the field map alive for the call.
struct GuardrailInput {
    std::string_view tool_name;          // not read by scan_guardrail
    const json::Object& arguments;       // the action's field map
    std::optional<std::string_view> tool_description;
    std::optional<std::string_view> tool_result;
};

// Findings in scan order: the string-valued arguments in byte order of their keys (values
// of other kinds, and strings nested in arrays or objects, are not looked at), then the
// tool description, then the tool result. Cannot fail; keeps no state.
std::vector<records::GuardrailFindingRecord> scan_guardrail(const GuardrailInput& input);

// Appends one finding for every row of `table` whose phrase occurs in `lowered`, in table
// order; a row gives at most one finding per text.
void push_guardrail_findings(std::string_view lowered, std::span<const GuardrailPattern> table,
                             const records::GuardrailSurface& surface,
                             std::vector<records::GuardrailFindingRecord>& findings);

// What the pipeline makes of a scan.
inline constexpr std::string_view kGuardrailBlockRuleId = "guardrail.block";

struct GuardrailBlock {
    std::string rule_id;  // "guardrail.block"
    std::string reason;   // names the first malicious pattern id
};

// Block when any finding is malicious; otherwise the record (all findings, decision
// require_approval) when there are findings; otherwise nothing to record.
using GuardrailVerdict = std::variant<std::monostate, GuardrailBlock, records::GuardrailRecord>;
GuardrailVerdict guardrail_verdict(std::vector<records::GuardrailFindingRecord> findings);

}  // namespace ozra::policy
