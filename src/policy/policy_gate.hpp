#pragma once
// The policy gate: the first enabled rule whose subject, verb, scope and conditions all
// fit the action decides; without one, the deny-unknown default asks a human. Two
// run-time floors then raise allow and redact to require_approval whatever the rules say:
// an unresolved dangerous action, and a payment without a valid mandate. Total: every
// action gives an outcome.
#include <optional>
#include <string>
#include <string_view>

#include "policy/policy_model.hpp"
#include "records/action_detail.hpp"
#include "records/policy_outcome.hpp"

namespace ozra::policy {

inline constexpr std::string_view kDefaultRuleId = "policy.default.deny_unknown";
inline constexpr std::string_view kDangerousFloorRuleId = "policy.floor.dangerous_unresolved";
inline constexpr std::string_view kPaymentFloorRuleId = "policy.floor.payment_no_mandate";

// Whether a rule's scope covers the action's host: "", "any" and "*" cover every action;
// "*.x" covers "x" and its subdomains; any other scope covers the host itself and its
// subdomains. Exact bytes, no case folding.
bool scope_matches(std::string_view scope, const std::optional<std::string>& host);

records::PolicyOutcome evaluate_policy(const PolicySet& policy, const records::ActionDetail& action);

}  // namespace ozra::policy
