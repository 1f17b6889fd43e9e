/*
 * Decides the policy outcome for one action. evaluate_policy takes the first rule, in the set's
 * order, that is enabled and whose subject, verb, host scope and every condition match, then
 * builds an outcome from it. With no match it falls back to a default outcome that requires
 * approval. apply_floors then runs on either outcome and can only raise allow or redact to
 * require_approval. It does so for dangerous actions whose resource is unresolved, and for
 * payments without a valid mandate.
 */
#include "policy/policy_gate.hpp"

#include <variant>

#include "json/enumeration.hpp"
#include "policy/conditions.hpp"
#include "policy/rule_display.hpp"

namespace ozra::policy {

namespace {

using records::ActionDetail;
using records::Effect;
using records::PolicyDecision;
using records::PolicyOutcome;
using records::Verb;

// Any kind not listed falls through to false.
bool subject_matches(const RuleSubject& subject, const ActionDetail& action) {
    switch (subject.kind) {
        case SubjectKind::Any: return true;
        case SubjectKind::Workflow: return action.workflow == subject.value;
        case SubjectKind::Account: return action.account == subject.value;
    }
    return false;
}

bool verb_matches(const VerbMatch& verb, Verb action_verb) {
    // Any alternative of the variant other than a Verb acts as a wildcard.
    const Verb* only = std::get_if<Verb>(&verb);
    return only == nullptr || *only == action_verb;
}

bool conditions_hold(const PolicyRule& rule, const ActionDetail& action) {
    // Conditions are joined by AND and stop at the first one that fails; an empty list always
    // holds.
    for (const RuleCondition& c : rule.conditions) {
        const ActualValue actual = condition_field_value(c.field, action);
        if (!condition_holds(c.op, actual.get(), c.value)) return false;
    }
    return true;
}

bool rule_matches(const PolicyRule& rule, const ActionDetail& action) {
    // The cheap field checks run before the conditions, which are evaluated only if everything
    // else matched.
    return rule.enabled && subject_matches(rule.subject, action) && verb_matches(rule.verb, action.verb) &&
           scope_matches(rule.scope, action.target_host) && conditions_hold(rule, action);
}

PolicyOutcome matched_outcome(const PolicyRule& rule) {
    PolicyOutcome outcome;
    outcome.rule_id = rule.id;
    outcome.rule_display = render_rule_display(rule);
    outcome.matched_conditions.reserve(rule.conditions.size());
    for (const RuleCondition& c : rule.conditions)
        outcome.matched_conditions.push_back({c.field, std::string(json::wire_name(c.op)), c.value});
    outcome.decision_path = rule.decision;
    return outcome;
}

PolicyOutcome default_outcome() {
    PolicyOutcome outcome;
    outcome.rule_id = kDefaultRuleId;
    outcome.rule_display = "no rule matched; deny-unknown routes to a human approver";
    outcome.decision_path = PolicyDecision::RequireApproval;
    return outcome;
}

bool has_effect(const ActionDetail& action, std::initializer_list<Effect> effects) {
    // Without an ert, no effect can be shown, so only the verb decides.
    if (!action.ert) return false;
    for (Effect e : effects)
        if (action.ert->effect == e) return true;
    return false;
}

bool is_dangerous(const ActionDetail& action) {
    const Verb v = action.verb;
    return v == Verb::Payment || v == Verb::DataExport || v == Verb::AccountChange || v == Verb::Delete ||
           has_effect(action, {Effect::Destroy, Effect::TransferOut, Effect::Spend, Effect::Grant});
}

bool is_unresolved(const ActionDetail& action) {
    // A missing ert counts as unresolved, so a Delete with no ert always meets the dangerous
    // floor.
    return !action.ert || action.ert->resource_class == "unresolved";
}

bool is_payment(const ActionDetail& action) {
    return action.verb == Verb::Payment || has_effect(action, {Effect::Spend});
}

bool has_valid_mandate(const ActionDetail& action) {
    return action.mandate && action.mandate->verdict == records::MandateVerdict::Valid;
}

// Deny and require_approval pass through untouched, so the floors never loosen or override a
// stricter decision.
bool lets_through(PolicyDecision d) { return d == PolicyDecision::Allow || d == PolicyDecision::Redact; }

// Raises allow and redact to require_approval under a floor's id and sentence; the matched
// conditions stay, so the receipt still shows which rule would have allowed the action.
void raise_to_approval(PolicyOutcome& outcome, std::string_view rule_id, std::string_view display) {
    outcome.rule_id = rule_id;
    outcome.rule_display = display;
    outcome.decision_path = PolicyDecision::RequireApproval;
}

void apply_floors(PolicyOutcome& outcome, const ActionDetail& action) {
    // For example, a Payment whose ert is unresolved and that a rule allows is raised by this
    // floor. A Payment with a resolved ert but no valid mandate is instead raised by the payment
    // floor below.
    if (is_dangerous(action) && is_unresolved(action) && lets_through(outcome.decision_path))
        raise_to_approval(outcome, kDangerousFloorRuleId,
                          "dangerous-lane floor: an undeclared/unresolved dangerous action requires approval");
    // Keeps the dangerous floor's id and sentence rather than overwriting them with the payment
    // floor's.
    if (outcome.rule_id == kDangerousFloorRuleId) return;
    if (is_payment(action) && !has_valid_mandate(action) && lets_through(outcome.decision_path))
        raise_to_approval(outcome, kPaymentFloorRuleId,
                          "payment-needs-mandate floor: a payment without a verified user authorization");
}

}  // namespace

bool scope_matches(std::string_view scope, const std::optional<std::string>& host) {
    // With no host, only these wildcard scopes match.
    if (scope.empty() || scope == "any" || scope == "*") return true;
    if (!host) return false;
    const std::string_view h = *host;
    // "*.corp.test" matches "a.corp.test" through the ".corp.test" suffix, and matches "corp.test"
    // itself.
    if (scope.starts_with("*.")) {
        const std::string_view rest = scope.substr(2);
        return h.ends_with(scope.substr(1)) || h == rest;
    }
    if (h == scope) return true;
    // "corp.test" matches "a.corp.test" but not "xcorp.test", because the byte just before the
    // suffix must be '.'.
    return h.size() > scope.size() && h.ends_with(scope) && h[h.size() - scope.size() - 1] == '.';
}

PolicyOutcome evaluate_policy(const PolicySet& policy, const ActionDetail& action) {
    const PolicyRule* matched = nullptr;
    // The first match wins, so rule order in the set sets precedence.
    for (const PolicyRule& rule : policy.rules) {
        if (rule_matches(rule, action)) {
            matched = &rule;
            break;
        }
    }
    PolicyOutcome outcome = matched != nullptr ? matched_outcome(*matched) : default_outcome();
    apply_floors(outcome, action);
    return outcome;
}

PolicyOutcome PolicySet::evaluate(const ActionDetail& action) const { return evaluate_policy(*this, action); }

}  // namespace ozra::policy
