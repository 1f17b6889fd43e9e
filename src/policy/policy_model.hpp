#pragma once
// The project's policy file ("ozra.toml") as typed records: an ordered list of rules, each
// saying whose actions, which verb and which hosts it covers, the conditions that must all
// hold, and what the gate decides. Read with the TOML record layer; a rule may also be
// written as an array, positionally in the order of its fields.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/enumeration.hpp"
#include "json/value.hpp"
#include "records/action_detail.hpp"
#include "records/content_enums.hpp"
#include "records/policy_outcome.hpp"
#include "toml/to_json.hpp"
#include "toml/record.hpp"

namespace ozra::policy {

enum class SubjectKind : std::uint8_t { Any, Workflow, Account };

// Whose actions a rule covers: every agent's, or those of one workflow or one account.
// Written as a table tagged by `kind` ({ kind = "workflow", value = "billing" }) or as an
// array with the tag first (["workflow", "billing"]).
struct RuleSubject {
    SubjectKind kind = SubjectKind::Any;
    std::string value;  // the workflow or account; empty for any

    friend bool operator==(const RuleSubject&, const RuleSubject&) = default;
};

// The rule's verb: the word "any", or one coarse verb by its wire name.
enum class AnyVerb : std::uint8_t { Any };
using VerbMatch = std::variant<AnyVerb, records::Verb>;

enum class ConditionOp : std::uint8_t { Gt, Lt, Eq, In, Exists, Matches, Gte, Lte, Neq, NotIn };

struct RuleCondition {
    std::string field;  // "mandate", "mandate.<member>", or a key of the action's fields
    ConditionOp op = ConditionOp::Gt;
    json::Value value;  // compared with the action's value; recorded when the rule matches
    std::string display;  // the condition's own wording in the rule's sentence, if any

    friend bool operator==(const RuleCondition&, const RuleCondition&) = default;
};

struct PolicyRule {
    std::string id;
    std::int64_t order = 0;
    bool enabled = false;
    RuleSubject subject;
    VerbMatch verb;
    std::string scope;
    std::vector<RuleCondition> conditions;
    records::PolicyDecision decision = records::PolicyDecision::Allow;
    std::vector<std::string> approvers;
    std::optional<std::uint32_t> sla_minutes;
    bool client_clearable = false;  // kept with the rule; nothing consults it

    friend bool operator==(const PolicyRule&, const PolicyRule&) = default;
};

// The document: only `rule` is read; every other top-level key is ignored.
struct PolicyFile {
    std::vector<PolicyRule> rule;
};

// A loaded policy: its rules in evaluation order (ascending `order`, ties in file order).
// It is the policy gate: `evaluate` is evaluate_policy (policy_gate.hpp).
struct PolicySet {
    std::vector<PolicyRule> rules;

    records::PolicyOutcome evaluate(const records::ActionDetail& action) const;
};

}  // namespace ozra::policy

namespace ozra::json {

template <>
inline constexpr auto enumeration<policy::SubjectKind> =
    enum_names("RuleSubject", name("any", "Any"), name("workflow", "Workflow"), name("account", "Account"));

template <>
inline constexpr auto enumeration<policy::AnyVerb> = enum_names("AnyVerb", name("any", "Any"));

template <>
inline constexpr auto enumeration<policy::ConditionOp> =
    enum_names("ConditionOp", name("gt", "Gt"), name("lt", "Lt"), name("eq", "Eq"), name("in", "In"),
               name("exists", "Exists"), name("matches", "Matches"), name("gte", "Gte"), name("lte", "Lte"),
               name("neq", "Neq"), name("not_in", "NotIn"));

}  // namespace ozra::json

namespace ozra::toml {

// The internally tagged subject: its own reader, since the tag decides which keys follow.
template <>
struct codec<policy::RuleSubject> {
    static Status read(const Node& node, policy::RuleSubject& out);
};

template <>
inline constexpr auto untagged<policy::VerbMatch> = untagged_enum("VerbMatch");

template <>
inline constexpr auto schema<policy::RuleCondition> = record<policy::RuleCondition>(
    "RuleCondition", required("field", &policy::RuleCondition::field), required("op", &policy::RuleCondition::op),
    required("value", &policy::RuleCondition::value), defaulted("display", &policy::RuleCondition::display));

template <>
inline constexpr auto schema<policy::PolicyRule> = record<policy::PolicyRule>(
    "PolicyRule", required("id", &policy::PolicyRule::id), required("order", &policy::PolicyRule::order),
    required("enabled", &policy::PolicyRule::enabled), required("subject", &policy::PolicyRule::subject),
    required("verb", &policy::PolicyRule::verb), required("scope", &policy::PolicyRule::scope),
    defaulted("conditions", &policy::PolicyRule::conditions), required("decision", &policy::PolicyRule::decision),
    defaulted("approvers", &policy::PolicyRule::approvers), optional("sla_minutes", &policy::PolicyRule::sla_minutes),
    defaulted("client_clearable", &policy::PolicyRule::client_clearable));

template <>
inline constexpr auto schema<policy::PolicyFile> =
    record<policy::PolicyFile>("PolicyFile", defaulted("rule", &policy::PolicyFile::rule));

}  // namespace ozra::toml
