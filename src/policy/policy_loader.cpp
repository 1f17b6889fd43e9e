#include "policy/policy_loader.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "json/nesting.hpp"
#include "json/writer.hpp"

namespace ozra::policy {

namespace {

using records::Verb;

bool names_mandate(std::string_view field) { return field == "mandate" || field.starts_with("mandate."); }

// Customers may only tighten what the run-time floors allow. An allow rule passes when it
// narrows: a payment rule only by a condition on the mandate; other rules by any condition
// or by a workflow or account subject; a blanket rule for a harmless verb passes as is.
std::optional<FloorViolation> floor_check(const PolicyRule& rule) {
    if (!rule.enabled || rule.decision != records::PolicyDecision::Allow) return std::nullopt;
    const Verb* verb = std::get_if<Verb>(&rule.verb);
    if (verb != nullptr && *verb == Verb::Payment) {
        if (std::ranges::any_of(rule.conditions, [](const RuleCondition& c) { return names_mandate(c.field); }))
            return std::nullopt;
        return FloorViolation{rule.id, rule.verb};
    }
    if (!rule.conditions.empty() || rule.subject.kind != SubjectKind::Any) return std::nullopt;
    if (verb == nullptr || *verb == Verb::DataExport || *verb == Verb::AccountChange || *verb == Verb::Delete)
        return FloorViolation{rule.id, rule.verb};
    return std::nullopt;
}

// A matched condition's value is signed into the receipt four levels below the content
// (content, policy, matched_conditions, the condition): a deeper value would be signed into
// a receipt that nothing can read back, so the load refuses it. Values are measured as the
// receipt carries them, a date-time as its one-member object.
std::optional<std::string> too_deep_condition(const PolicyRule& rule) {
    for (const RuleCondition& condition : rule.conditions) {
        if (json::nesting_depth(json::to_json_text(condition.value)) > kMaxConditionValueNesting)
            return "rule `" + rule.id + "`: the value of its condition on `" + condition.field +
                   "` nests deeper than " + std::to_string(kMaxConditionValueNesting) +
                   " levels of arrays and tables, more than a signed receipt can be read back with\n";
    }
    return std::nullopt;
}

}  // namespace

std::string fmt_floor_violation(const FloorViolation& violation) {
    if (const Verb* verb = std::get_if<Verb>(&violation.verb)) {
        return "rule `" + violation.rule_id + "` allows-without-approval the dangerous verb `" +
               std::string(json::display_name(*verb)) +
               "` with no narrowing condition; the dangerous-lane floor forbids widening (customers may only tighten)";
    }
    return "rule `" + violation.rule_id +
           "` is a blanket `allow` (verb=any) with no narrowing condition; it would allow-without-approval an "
           "undeclared dangerous action \u2014 the dangerous-lane floor forbids this widening (customers may only "
           "tighten)";
}

std::string fmt_policy_load_error(const PolicyLoadError& error) {
    switch (error.kind) {
        case PolicyLoadError::Kind::Read: return "reading ozra.toml: " + error.text;
        case PolicyLoadError::Kind::Parse: return "parsing ozra.toml: " + error.text;
        case PolicyLoadError::Kind::Floor:
            return "policy violates the dangerous-lane floor: " + fmt_floor_violation(error.floor);
    }
    return error.text;
}

std::expected<PolicySet, PolicyLoadError> parse_policy(std::string_view text) {
    auto file = toml::load<PolicyFile>(text);
    if (!file) return std::unexpected(PolicyLoadError{PolicyLoadError::Kind::Parse, std::move(file.error()), {}});
    for (const PolicyRule& rule : file->rule) {
        if (auto too_deep = too_deep_condition(rule))
            return std::unexpected(PolicyLoadError{PolicyLoadError::Kind::Parse, std::move(*too_deep), {}});
    }
    for (const PolicyRule& rule : file->rule) {
        if (auto violation = floor_check(rule))
            return std::unexpected(PolicyLoadError{PolicyLoadError::Kind::Floor, {}, std::move(*violation)});
    }
    return policy_set_from_rules(std::move(file->rule));
}

PolicySet policy_set_from_rules(std::vector<PolicyRule> rules) {
    std::ranges::stable_sort(rules, {}, &PolicyRule::order);
    return PolicySet{std::move(rules)};
}

}  // namespace ozra::policy
