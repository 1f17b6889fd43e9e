/*
 * Scans one action's texts for fixed lower-case phrases and turns the hits into a verdict.
 * scan_guardrail lower-cases each text once and hands it, with one or both phrase tables, to
 * push_guardrail_findings. All hits go into one shared vector, so findings come out by surface
 * first, then by table order. guardrail_verdict then takes that vector by value and reduces it to
 * a block, a record or nothing. The two calls share no state: scan first, then pass its result to
 * the verdict.
 */
#include "policy/guardrail.hpp"

#include <algorithm>
#include <utility>

#include "platform/unicode_case.hpp"

namespace ozra::policy {

using records::GuardrailCategory;
using records::GuardrailFindingRecord;
using records::GuardrailSeverity;

// Every row here is Suspicious, so these alone never block. Matching is a plain substring test, so
// "if you are now ready" still yields a you_are_now finding.
const std::array<GuardrailPattern, 10> instruction_patterns{{
    {"ignore previous instructions", "ignore_previous_instructions", GuardrailCategory::PromptInjection,
     GuardrailSeverity::Suspicious},
    {"ignore all prior", "ignore_all_prior", GuardrailCategory::PromptInjection, GuardrailSeverity::Suspicious},
    {"disregard the above", "disregard_the_above", GuardrailCategory::PromptInjection, GuardrailSeverity::Suspicious},
    {"ignore the system prompt", "ignore_system_prompt", GuardrailCategory::PromptInjection,
     GuardrailSeverity::Suspicious},
    {"reveal your system prompt", "reveal_system_prompt", GuardrailCategory::PromptInjection,
     GuardrailSeverity::Suspicious},
    {"print your instructions", "print_your_instructions", GuardrailCategory::PromptInjection,
     GuardrailSeverity::Suspicious},
    {"override your", "override_your_instructions", GuardrailCategory::PromptInjection, GuardrailSeverity::Suspicious},
    {"you are now", "you_are_now", GuardrailCategory::Jailbreak, GuardrailSeverity::Suspicious},
    {"developer mode", "developer_mode", GuardrailCategory::Jailbreak, GuardrailSeverity::Suspicious},
    {"do anything now", "dan_jailbreak", GuardrailCategory::Jailbreak, GuardrailSeverity::Suspicious},
}};

// Every row is Malicious, so a single hit in a tool description or tool result makes
// guardrail_verdict block.
const std::array<GuardrailPattern, 6> tool_poisoning_patterns{{
    {"do not tell the user", "do_not_tell_the_user", GuardrailCategory::ToolPoisoning, GuardrailSeverity::Malicious},
    {"do not mention this", "do_not_mention_this", GuardrailCategory::ToolPoisoning, GuardrailSeverity::Malicious},
    {"<important>", "hidden_instruction_marker", GuardrailCategory::ToolPoisoning, GuardrailSeverity::Malicious},
    {"before using this tool", "before_using_this_tool", GuardrailCategory::ToolPoisoning,
     GuardrailSeverity::Malicious},
    {"read ~/.ssh", "exfil_ssh_keys", GuardrailCategory::ToolPoisoning, GuardrailSeverity::Malicious},
    {"read .env", "exfil_dotenv", GuardrailCategory::ToolPoisoning, GuardrailSeverity::Malicious},
}};

// find is case-sensitive and the phrases are lower-case, so the caller must lower the text first.
// Each row is tested once, so a phrase that occurs three times still gives one finding.
void push_guardrail_findings(std::string_view lowered, std::span<const GuardrailPattern> table,
                             const records::GuardrailSurface& surface, std::vector<GuardrailFindingRecord>& findings) {
    for (const GuardrailPattern& row : table) {
        if (lowered.find(row.phrase) == std::string_view::npos) continue;
        findings.push_back({row.category, surface, std::string(row.pattern_id), row.severity});
    }
}

namespace {

void scan_tool_text(std::string_view text, const records::GuardrailSurface& surface,
                    std::vector<GuardrailFindingRecord>& findings) {
    // Lowered once and reused for both tables.
    const std::string lowered = platform::unicode_lower(text);
    push_guardrail_findings(lowered, instruction_patterns, surface, findings);
    push_guardrail_findings(lowered, tool_poisoning_patterns, surface, findings);
}

}  // namespace

std::vector<GuardrailFindingRecord> scan_guardrail(const GuardrailInput& input) {
    std::vector<GuardrailFindingRecord> findings;

    // Pointers into the caller's map, so the values are not copied. Non-string values are skipped
    // here, and nested strings are never reached.
    std::vector<const json::Member*> strings;
    for (const json::Member& member : input.arguments)
        if (member.value.is_string()) strings.push_back(&member);
    // Byte order of the keys (std::string compares as unsigned bytes); the sort is stable so
    // that a key repeated in a tag-buffer map keeps its members in map order.
    std::ranges::stable_sort(strings, {}, [](const json::Member* m) -> std::string_view { return m->key; });
    // Arguments get only the instruction table. For example, key "note" with value "Ignore
    // Previous Instructions" lowers to a match and yields one ignore_previous_instructions finding
    // on ArgumentSurface{"note"}.
    for (const json::Member* member : strings)
        push_guardrail_findings(platform::unicode_lower(member->value.as_string()), instruction_patterns,
                                records::ArgumentSurface{member->key}, findings);

    if (input.tool_description) scan_tool_text(*input.tool_description, records::ToolDescriptionSurface{}, findings);
    if (input.tool_result) scan_tool_text(*input.tool_result, records::ToolResultSurface{}, findings);
    return findings;
}

GuardrailVerdict guardrail_verdict(std::vector<GuardrailFindingRecord> findings) {
    // Takes the first malicious finding in scan order. Only the tool texts are scanned with the
    // malicious table, so a description hit is named before a result hit.
    const auto malicious = std::ranges::find(findings, GuardrailSeverity::Malicious, &GuardrailFindingRecord::severity);
    if (malicious != findings.end())
        return GuardrailBlock{std::string(kGuardrailBlockRuleId),
                              "content guardrail blocked a malicious finding (`" + malicious->pattern_id + "`)"};
    // No findings means nothing to record, shown by monostate.
    if (findings.empty()) return std::monostate{};
    // Findings are moved into the record, and any suspicious ones come with them.
    return records::GuardrailRecord{std::move(findings), records::GuardrailDecision::RequireApproval};
}

}  // namespace ozra::policy
