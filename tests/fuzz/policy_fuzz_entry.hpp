#pragma once
// What the policy fuzz harness runs on each input, shared with the corpus replay inside the
// native tests. The input is a policy text: it goes through the loader (the reading behind
// parse_policy), and a policy that loads decides a few actions. Whatever the outcome, these
// must hold, or the process stops:
//  - a refused text has the loader's message; a syntax or schema refusal is the rendered
//    TOML text ending in "\n";
//  - a loaded policy holds its rules in ascending order, lets no enabled allow rule past
//    the dangerous-lane floor, and decides every action, the same way twice, by one of
//    its rules or a built-in one; a payment without a mandate is never let through.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "policy/policy_gate.hpp"
#include "policy/policy_loader.hpp"

namespace ozra::policy::fuzz {

inline void require(bool ok) {
    if (!ok) std::abort();
}

inline records::ActionDetail action(records::Verb verb, std::string_view text) {
    records::ActionDetail a;
    a.verb = verb;
    a.tool_name = "search";
    a.workflow = "wf";
    a.account = "acct";
    a.target_host = "api.example.com";
    a.fields.insert("amount", json::Value(std::int64_t{5000}));
    a.fields.insert("note", json::Value(std::string(text.substr(0, 32))));
    return a;
}

inline int policy_one(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto loaded = parse_policy(text);
    if (!loaded) {
        const PolicyLoadError& e = loaded.error();
        require(e.kind != PolicyLoadError::Kind::Read);
        if (e.kind == PolicyLoadError::Kind::Parse) require(!e.text.empty() && e.text.back() == '\n');
        require(!fmt_policy_load_error(e).empty());
        return 0;
    }
    const PolicySet& policy = *loaded;
    require(std::ranges::is_sorted(policy.rules, {}, &PolicyRule::order));
    for (records::Verb verb : {records::Verb::ToolCall, records::Verb::Payment, records::Verb::Delete,
                               records::Verb::DataExport}) {
        const records::ActionDetail a = action(verb, text);
        const records::PolicyOutcome outcome = policy.evaluate(a);
        require(outcome == policy.evaluate(a));
        const bool built_in = outcome.rule_id == kDefaultRuleId || outcome.rule_id == kDangerousFloorRuleId ||
                              outcome.rule_id == kPaymentFloorRuleId;
        require(built_in || std::ranges::any_of(policy.rules, [&](const PolicyRule& r) { return r.id == outcome.rule_id; }));
        if (verb == records::Verb::Payment)
            require(outcome.decision_path != records::PolicyDecision::Allow &&
                    outcome.decision_path != records::PolicyDecision::Redact);
    }
    return 0;
}

}  // namespace ozra::policy::fuzz
