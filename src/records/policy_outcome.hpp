#pragma once
// The policy gate's verdict on one action, carried signed in every action content: the
// deciding rule, how it reads to a person, the conditions that matched, and the decision.
// Every member is required and always written, `matched_conditions` as [] when empty.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace ozra::records {

// Four-way decision of the policy gate; the codes are the variant order.
enum class PolicyDecision : std::uint8_t { Allow, Block, Redact, RequireApproval };

// One condition of the deciding rule that matched. `op` is whatever the policy file
// named; `value` may be any JSON value, null included (a null value is present, and only
// a missing member is refused).
struct MatchedCondition {
    std::string field;
    std::string op;
    json::Value value;

    friend bool operator==(const MatchedCondition&, const MatchedCondition&) = default;
};

struct PolicyOutcome {
    std::string rule_id;
    std::string rule_display;
    std::vector<MatchedCondition> matched_conditions;
    PolicyDecision decision_path = PolicyDecision::Allow;

    friend bool operator==(const PolicyOutcome&, const PolicyOutcome&) = default;
};

// One decision member under the caller's key: "decision_path" inside an outcome,
// "gate_decision" in an audit-log entry. The writer form and the form for hashing hold
// the same pair (key, wire name).
void write_policy_decision_field(json::Writer& w, std::string_view key, PolicyDecision decision);
void insert_policy_decision_field(json::Object& object, std::string_view key, PolicyDecision decision);

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto enumeration<records::PolicyDecision> =
    enum_names("PolicyDecision", name("allow"), name("block"), name("redact"), name("require_approval"));

template <>
inline constexpr auto schema<records::MatchedCondition> =
    record<records::MatchedCondition>("MatchedCondition", required("field", &records::MatchedCondition::field),
                                      required("op", &records::MatchedCondition::op),
                                      required("value", &records::MatchedCondition::value));

template <>
inline constexpr auto schema<records::PolicyOutcome> = record<records::PolicyOutcome>(
    "PolicyOutcome", required("rule_id", &records::PolicyOutcome::rule_id),
    required("rule_display", &records::PolicyOutcome::rule_display),
    required("matched_conditions", &records::PolicyOutcome::matched_conditions),
    required("decision_path", &records::PolicyOutcome::decision_path));

}  // namespace ozra::json
