// The policy outcome, its matched conditions and the decision: names, the required-null
// condition value, and the decision member written under the caller's key.
#include <gtest/gtest.h>

#include <string>

#include "records/policy_outcome.hpp"
#include "records_test_support.hpp"

namespace {

using namespace ozra::records;
using records_test::Failure;
using records_test::RoundTrip;

// Gives levels opening brackets followed by the same number of closing ones, so nested(2) is
// "[[]]". This sets how deep the condition value goes.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// kHead is 55 characters, so a column after it equals 55 plus the length of what follows.
const std::string kHead = R"({"rule_id":"r","rule_display":"d","matched_conditions":)";

// The instantiations below name PolicyOutcomeRoundTrip and PolicyOutcomeFailure, which this
// expansion must supply for PolicyOutcome.
RECORDS_TABLES(PolicyOutcome, PolicyOutcome)

INSTANTIATE_TEST_SUITE_P(
    Records, PolicyOutcomeRoundTrip,
    ::testing::Values(
        RoundTrip{"Plain", kHead + R"([],"decision_path":"allow"})", kHead + R"([],"decision_path":"allow"})"},
        RoundTrip{"ArrayForm", R"(["r","d",[],"block"])", kHead + R"([],"decision_path":"block"})"},
        RoundTrip{"MembersInAnyOrderUnknownDropped",
                  R"({"decision_path":{"require_approval":null},"x":{"y":[1]},"matched_conditions":[],"rule_display":"d","rule_id":"r"})",
                  kHead + R"([],"decision_path":"require_approval"})"},
        // The value keeps its JSON kind; a null value is present and written back; the
        // operator is any text; a condition may come in array form.
        RoundTrip{"ConditionValues",
                  kHead + R"([{"field":"x","op":"gt","value":100},{"op":"exists","value":null,"field":"x"},)"
                          R"(["y","no_such_op",{"a":[-1,2.5,"s",true]}]],"decision_path":"redact"})",
                  kHead + R"([{"field":"x","op":"gt","value":100},{"field":"x","op":"exists","value":null},)"
                          R"({"field":"y","op":"no_such_op","value":{"a":[-1,2.5,"s",true]}}],"decision_path":"redact"})"},
        // 124 levels inside the outcome, the list and the condition: 127 in all.
        RoundTrip{"DeepestValue", kHead + R"([{"field":"f","op":"o","value":)" + nested(124) + R"(}],"decision_path":"allow"})",
                  kHead + R"([{"field":"f","op":"o","value":)" + nested(124) + R"(}],"decision_path":"allow"})"}),
    records_test::case_name);

// In DecisionCase, the part after kHead, `[],"decision_path":`, spans columns 56 to 74, so the
// seven-character "Allow" ends at column 81. In ValueTooDeep, the 125 brackets fill columns 87 to
// 211. Counting the outcome, the list and the condition as three levels, bracket 125 is level 128,
// one past the 127 that DeepestValue reaches.
INSTANTIATE_TEST_SUITE_P(
    Records, PolicyOutcomeFailure,
    ::testing::Values(
        Failure{"Null", "null", "invalid type: null, expected struct PolicyOutcome at line 1 column 4"},
        Failure{"Empty", "{}", "missing field `rule_id` at line 1 column 2"},
        Failure{"NoDisplay", R"({"rule_id":"r"})", "missing field `rule_display` at line 1 column 15"},
        Failure{"NoConditions", R"({"rule_id":"r","rule_display":"d","decision_path":"allow"})",
                "missing field `matched_conditions` at line 1 column 58"},
        Failure{"NoDecision", R"(["r","d",[]])", "invalid length 3, expected struct PolicyOutcome with 4 elements at line 1 column 12"},
        Failure{"FifthElement", R"(["r","d",[],"block",1])", "trailing characters at line 1 column 21"},
        Failure{"DecisionCase", kHead + R"([],"decision_path":"Allow"})",
                "unknown variant `Allow`, expected one of `allow`, `block`, `redact`, `require_approval` at line 1 column 81"},
        Failure{"DecisionUpper", kHead + R"([],"decision_path":"ALLOW"})",
                "unknown variant `ALLOW`, expected one of `allow`, `block`, `redact`, `require_approval` at line 1 column 81"},
        Failure{"ConditionNoValue", kHead + R"([{"field":"x","op":"exists"}],"decision_path":"allow"})",
                "missing field `value` at line 1 column 83"},
        Failure{"ConditionShort", kHead + R"([["x","gt"]],"decision_path":"allow"})",
                "invalid length 2, expected struct MatchedCondition with 3 elements at line 1 column 66"},
        Failure{"ConditionNotRecord", kHead + R"(["x"],"decision_path":"allow"})",
                "invalid type: string \"x\", expected struct MatchedCondition at line 1 column 59"},
        Failure{"ConditionsNull", kHead + R"(null,"decision_path":"allow"})",
                "invalid type: null, expected a sequence at line 1 column 59"},
        Failure{"ValueTooDeep", kHead + R"([{"field":"f","op":"o","value":)" + nested(125) + R"(}],"decision_path":"allow"})",
                "recursion limit exceeded at line 1 column 211"},
        Failure{"RuleIdNull", R"({"rule_id":null})", "invalid type: null, expected a string at line 1 column 15"}),
    records_test::case_name);

// Each key and decision pair is written three ways: a compact Writer, an indented Writer and an
// Object insert. All three must put the decision's wire name under the caller's key.
TEST(RecordsPolicyDecision, MemberUnderTheCallersKey) {
    for (auto [key, decision, wire] : {std::tuple{"decision_path", PolicyDecision::Allow, "allow"},
                                       std::tuple{"gate_decision", PolicyDecision::RequireApproval, "require_approval"}}) {
        std::string compact;
        ozra::json::Writer w(compact);
        w.begin_object();
        write_policy_decision_field(w, key, decision);
        w.end_object();
        EXPECT_EQ(compact, std::string("{\"") + key + "\":\"" + wire + "\"}");

        std::string indented;
        // This second constructor argument selects the indented form seen in the expected text,
        // which uses two-space indentation and a newline before the closing brace.
        ozra::json::Writer p(indented, 0);
        p.begin_object();
        write_policy_decision_field(p, key, decision);
        p.end_object();
        EXPECT_EQ(indented, std::string("{\n  \"") + key + "\": \"" + wire + "\"\n}");

        // The Object receives exactly one member, keyed by the caller and holding the wire name as
        // a text Value.
        ozra::json::Object object;
        insert_policy_decision_field(object, key, decision);
        ASSERT_EQ(object.size(), 1u);
        EXPECT_EQ(object[0].key, key);
        EXPECT_EQ(object[0].value, ozra::json::Value(wire));
    }
}

// This matcher compares exact names too. Its error text is the message with no position appended.
TEST(RecordsPolicyDecision, NameMatcherIsExact) {
    EXPECT_EQ(ozra::json::from_wire_name<PolicyDecision>("require_approval"), PolicyDecision::RequireApproval);
    EXPECT_EQ(ozra::json::from_wire_name<PolicyDecision>("redact"), PolicyDecision::Redact);
    auto bad = ozra::json::from_wire_name<PolicyDecision>("Block");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "unknown variant `Block`, expected one of `allow`, `block`, `redact`, `require_approval`");
}

}  // namespace
