#pragma once
// A rule as one English sentence, signed into the receipt next to the rule id so that a
// person reading the receipt or approving the action sees what the rule says:
//   "When the billing agent pays on ledger and amount > 100, then require approval from
//    ops-lead, finance within 30m."
#include <string>

#include "policy/policy_model.hpp"

namespace ozra::policy {

std::string render_rule_display(const PolicyRule& rule);

}  // namespace ozra::policy
