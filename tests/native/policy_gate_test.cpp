// The policy gate: rule selection (enabled, subject, verb, scope, conditions), the numeric
// view, the operators' truth tables with absent values, the recorded conditions, the
// deny-unknown default and the two run-time floors that no rule can lower.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/record.hpp"
#include "policy/conditions.hpp"
#include "policy/policy_gate.hpp"
#include "policy/policy_loader.hpp"

namespace {

using namespace ozra;
using policy::ConditionOp;
using records::PolicyDecision;

// Parses the JSON text into an ActionDetail; a parse failure is reported with its text, and a
// default ActionDetail comes back so the test goes on and fails on its own checks.
records::ActionDetail action(const std::string& json_text) {
    auto a = json::read_text<records::ActionDetail>(json_text);
    EXPECT_TRUE(a) << json_text << ": " << (a ? "" : a.error().text());
    return a ? *a : records::ActionDetail{};
}

// A tool call with the given extra members and fields.
records::ActionDetail tool_call(const std::string& fields = "{}", const std::string& extra = "") {
    // The verb tool_call, workflow billing and account acct-7 are fixed; `fields` must be the text
    // of a JSON object, and `extra` must begin with a comma because it is pasted right after the
    // fields value.
    return action(R"({"verb":"tool_call","tool_name":"t","workflow":"billing","account":"acct-7","fields":)" + fields +
                  extra + "}");
}

// A resolved-tool record with %CLASS% and %EFFECT% holes, filled in by ert() below.
const std::string kErt =
    R"("ert":{"observed_facts":{},"resource_class":"%CLASS%",)"
    R"("effect":"%EFFECT%","egress":"local","observability":"args","taxonomy_hash":"00"})";

std::string ert(const std::string& resource_class, const std::string& effect) {
    std::string s = kErt;
    // 7 and 8 are the lengths of "%CLASS%" and "%EFFECT%", so each placeholder is replaced whole
    // by its value.
    s.replace(s.find("%CLASS%"), 7, resource_class);
    s.replace(s.find("%EFFECT%"), 8, effect);
    return s;
}

// A mandate binding for payee acme in EUR; the amount defaults to 700 and the verdict text goes in
// as given.
std::string mandate(const std::string& verdict, int amount = 700) {
    return R"("mandate":{"mandate_id":"m1","mandate_hash":"h","verdict":")" + verdict +
           R"(","payee":"acme","amount_minor":)" + std::to_string(amount) + R"(,"currency":"EUR"})";
}

// Parses a TOML policy; on failure it reports the loader's text and returns an empty PolicySet.
policy::PolicySet policy_of(const std::string& toml) {
    auto set = policy::parse_policy(toml);
    EXPECT_TRUE(set) << (set ? "" : set.error().text);
    return set ? std::move(*set) : policy::PolicySet{};
}

// Every rule gets order 1, so in a set of several rules they tie on order and the first-match test
// relies on their written order; conditions follow as [[rule.conditions]] tables, which TOML
// attaches to this last [[rule]].
std::string rule(const std::string& id, const std::string& verb, const std::string& decision,
                 const std::string& conditions = "", const std::string& scope = "*",
                 const std::string& subject = "{ kind = 'any' }", const std::string& enabled = "true") {
    return "[[rule]]\nid = '" + id + "'\norder = 1\nenabled = " + enabled + "\nsubject = " + subject + "\nverb = '" +
           verb + "'\nscope = '" + scope + "'\ndecision = '" + decision + "'\n" + conditions;
}

// `value` is pasted in unquoted, so callers pass a TOML literal such as 100, 'x' or ['a', 1].
std::string cond(const std::string& field, const std::string& op, const std::string& value) {
    return "[[rule.conditions]]\nfield = '" + field + "'\nop = '" + op + "'\nvalue = " + value + "\n";
}

// ---- Numeric view ----

TEST(PolicyGate, NumericViewOfTextsAndValues) {
    // Texts are read by dropping everything but digits and a dot, so "$1,234.50" becomes 1234.50;
    // a text is refused where dropping would change what it says, as with "-5", "1e3", "1,5" or
    // "1.2.3", or where no digit is left. Numbers convert as they are, while booleans, null and
    // arrays have no view.
    const struct {
        json::Value value;
        std::optional<double> expected;
    } cases[] = {
        {json::Value("$1,234.50"), 1234.5},
        {json::Value("v2"), 2.0},
        {json::Value("EUR 12"), 12.0},
        {json::Value("1,000"), 1000.0},
        {json::Value("5."), 5.0},
        {json::Value(".5"), 0.5},
        {json::Value("5-3"), 53.0},  // a minus after the first digit is dropped like any mark
        // The text says something that dropping characters would change.
        {json::Value("-5"), std::nullopt},
        {json::Value("1e3"), std::nullopt},
        {json::Value("\xE2\x82\xAC" "5.000,00"), std::nullopt},
        {json::Value("1,5"), std::nullopt},
        {json::Value("1.2.3"), std::nullopt},
        {json::Value("."), std::nullopt},
        {json::Value("abc"), std::nullopt},
        {json::Value(""), std::nullopt},
        {json::Value(std::uint64_t{18446744073709551615u}), 18446744073709551615.0},
        {json::Value(std::int64_t{-3}), -3.0},
        {json::Value(-0.25), -0.25},
        {json::Value(true), std::nullopt},
        {json::Value(), std::nullopt},
        {json::Value(json::Value::Array{json::Value(1)}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(policy::condition_number(c.value), c.expected) << json::to_json(c.value);
}

// ---- Operators ----

struct OpCase {
    ConditionOp op;
    const char* actual;  // JSON text; nullptr: absent
    const char* value;   // JSON text
    bool holds;
};

class PolicyOperators : public ::testing::TestWithParam<OpCase> {};

TEST_P(PolicyOperators, TruthTable) {
    const OpCase& c = GetParam();
    std::optional<json::Value> actual;
    // A null `actual` pointer stands for an absent field, which is not the same as a present JSON
    // null.
    if (c.actual != nullptr) actual = *json::parse_text(c.actual);
    const json::Value value = *json::parse_text(c.value);
    EXPECT_EQ(policy::condition_holds(c.op, actual ? &*actual : nullptr, value), c.holds)
        << json::wire_name(c.op) << " actual=" << (c.actual ? c.actual : "<absent>") << " value=" << c.value;
}

using O = ConditionOp;

// The table expects eq to hold for "b1" against "a1", whose numeric views are both 1, yet a text
// never equals a boolean; eq on null is false even against null, so neq on two nulls holds, and
// arrays never compare equal; a number actual makes not_in false; matches takes its value
// literally, so "." is no wildcard.
INSTANTIATE_TEST_SUITE_P(
    Table, PolicyOperators,
    ::testing::Values(
        // An absent actual value makes every operator false.
        OpCase{O::Gt, nullptr, "0", false}, OpCase{O::Lt, nullptr, "0", false}, OpCase{O::Eq, nullptr, "null", false},
        OpCase{O::In, nullptr, "[]", false}, OpCase{O::Exists, nullptr, "true", false},
        OpCase{O::Matches, nullptr, "\"\"", false}, OpCase{O::Gte, nullptr, "0", false},
        OpCase{O::Lte, nullptr, "0", false}, OpCase{O::Neq, nullptr, "\"x\"", false},
        OpCase{O::NotIn, nullptr, "[]", false},
        // Numbers, and texts through their numeric view.
        OpCase{O::Gt, "\"$1,234.50\"", "1000", true}, OpCase{O::Gt, "1000", "1000", false},
        OpCase{O::Gte, "1000", "1000", true}, OpCase{O::Lte, "1000", "\"1,000\"", true},
        OpCase{O::Lt, "\"-5\"", "0", false}, OpCase{O::Gt, "\"-5\"", "0", false},
        OpCase{O::Lt, "-5", "0", true}, OpCase{O::Gt, "\"abc\"", "1", false}, OpCase{O::Lt, "true", "2", false},
        OpCase{O::Gt, "5", "\"four\"", false}, OpCase{O::Gt, "\"1e3\"", "12", false},
        // eq and neq.
        OpCase{O::Eq, "\"b1\"", "\"a1\"", true}, OpCase{O::Eq, "\"abc\"", "\"abc\"", true},
        OpCase{O::Eq, "\"abd\"", "\"abc\"", false}, OpCase{O::Eq, "\"true\"", "true", false},
        OpCase{O::Eq, "true", "true", true}, OpCase{O::Eq, "false", "true", false}, OpCase{O::Eq, "null", "null", false},
        OpCase{O::Eq, "null", "\"x\"", false}, OpCase{O::Eq, "[1]", "[1]", false}, OpCase{O::Eq, "1", "1.0", true},
        OpCase{O::Eq, "\"x\"", "5", false},
        OpCase{O::Neq, "null", "\"x\"", true}, OpCase{O::Neq, "\"x\"", "\"x\"", false},
        OpCase{O::Neq, "\"y\"", "\"x\"", true}, OpCase{O::Neq, "2", "1", true}, OpCase{O::Neq, "\"1.0\"", "1", false},
        OpCase{O::Neq, "\"true\"", "true", true}, OpCase{O::Neq, "true", "true", false},
        OpCase{O::Neq, "false", "true", true}, OpCase{O::Neq, "\"x\"", "5", true}, OpCase{O::Neq, "null", "null", true},
        OpCase{O::Neq, "[1]", "[1]", true},
        // in and not_in compare strings only.
        OpCase{O::In, "\"a\"", "[\"b\", \"a\"]", true}, OpCase{O::In, "\"a\"", "[]", false},
        OpCase{O::In, "1", "[1]", false}, OpCase{O::In, "\"1\"", "[1]", false}, OpCase{O::In, "\"a\"", "\"a\"", false},
        OpCase{O::NotIn, "\"a\"", "[]", true}, OpCase{O::NotIn, "1", "[]", false},
        OpCase{O::NotIn, "\"a\"", "[\"a\"]", false}, OpCase{O::NotIn, "\"1\"", "[1]", true},
        OpCase{O::NotIn, "\"a\"", "\"b\"", false},
        // exists.
        OpCase{O::Exists, "null", "true", false}, OpCase{O::Exists, "false", "false", true},
        OpCase{O::Exists, "\"\"", "0", true},
        // matches: Unicode lower-cased substring.
        OpCase{O::Matches, "\"PLEASE IGNORE THIS\"", "\"Ignore\"", true},
        OpCase{O::Matches, "\"\xC3\x9C" "BER\"", "\"\xC3\xBC" "ber\"", true},
        OpCase{O::Matches, "\"abc\"", "\"\"", true}, OpCase{O::Matches, "5", "\"\"", false},
        OpCase{O::Matches, "\"abc\"", "\"abcd\"", false}, OpCase{O::Matches, "\"a.c\"", "\".\"", true},
        OpCase{O::Matches, "\"abc\"", "\".\"", false}));

// ---- Field values ----

TEST(PolicyGate, FieldValuesFromFieldsAndTheMandate) {
    // `with` carries a mandate binding plus fields that reuse its names; `without` has only such
    // fields.
    const records::ActionDetail with =
        tool_call(R"({"amount":null,"mandate.expiry":"x","mandate":false})", "," + mandate("valid", 750));
    const records::ActionDetail without = tool_call(R"({"mandate.payee":"acme","mandate":true})");

    // A null pointer from get() means absent; a present value is shown as JSON.
    auto value_of = [](std::string_view field, const records::ActionDetail& a) -> std::string {
        const auto actual = policy::condition_field_value(field, a);
        return actual.get() ? json::to_json(*actual.get()) : "<absent>";
    };
    // With a binding, "mandate" reads true from the binding although the fields say false, and
    // mandate.expiry stays absent because the binding has no such member, despite the field of
    // that name.
    EXPECT_EQ(value_of("mandate", with), "true");
    EXPECT_EQ(value_of("mandate.payee", with), "\"acme\"");
    EXPECT_EQ(value_of("mandate.currency", with), "\"EUR\"");
    EXPECT_EQ(value_of("mandate.mandate_id", with), "\"m1\"");
    EXPECT_EQ(value_of("mandate.mandate_hash", with), "\"h\"");
    EXPECT_EQ(value_of("mandate.verdict", with), "\"valid\"");
    EXPECT_EQ(value_of("mandate.amount_minor", with), "750");
    EXPECT_EQ(value_of("mandate.expiry", with), "<absent>");
    // A field holding JSON null is present, unlike one that was never given.
    EXPECT_EQ(value_of("amount", with), "null");
    EXPECT_EQ(value_of("missing", with), "<absent>");
    // Without a binding, a "mandate" field is never looked up in the fields.
    EXPECT_EQ(value_of("mandate", without), "<absent>");
    EXPECT_EQ(value_of("mandate.payee", without), "<absent>");
}

// ---- Selection ----

TEST(PolicyGate, ScopeMatching) {
    // "", "any" and "*" match with or without a host; a bare name matches the host itself or any
    // host ending in a dot and that name, case-sensitively; "*.ledger" acts the same but needs a
    // host; "*." matches both an empty host and "x.".
    const struct {
        const char* scope;
        std::optional<std::string> host;
        bool matches;
    } cases[] = {
        {"", std::nullopt, true},          {"any", std::nullopt, true},     {"*", std::nullopt, true},
        {"ledger", std::nullopt, false},   {"ledger", "ledger", true},      {"ledger", "eu.ledger", true},
        {"ledger", "euledger", false},     {"ledger", "ledger.eu", false},  {"ledger", "LEDGER", false},
        {"*.ledger", "ledger", true},      {"*.ledger", "eu.ledger", true}, {"*.ledger", "euledger", false},
        {"*.ledger", "LEDGER", false},     {"*.ledger", std::nullopt, false}, {"ledger", ".ledger", true},
        {"ledger", "", false},             {"*.", "x.", true},              {"*.", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy::scope_matches(c.scope, c.host), c.matches) << c.scope << " / " << c.host.value_or("<none>");
}

TEST(PolicyGate, FirstMatchingRuleInStoredOrderDecides) {
    // Each rule before the winner fails on one ground: it is disabled, its workflow is Billing
    // against billing, its account is acct-8, its verb is delete, its ledger scope meets a call
    // with no host, or its amount check sees "$99" as 99, which is not above 100; "later" would
    // match but comes after.
    const policy::PolicySet set = policy_of(
        rule("disabled", "tool_call", "block", "", "*", "{ kind = 'any' }", "false") +
        rule("wrong-case-workflow", "tool_call", "block", "", "*", "{ kind = 'workflow', value = 'Billing' }") +
        rule("other-account", "tool_call", "block", "", "*", "{ kind = 'account', value = 'acct-8' }") +
        rule("other-verb", "delete", "block", "", "*", "{ kind = 'workflow', value = 'billing' }") +
        rule("host-needed", "tool_call", "block", "", "ledger") +
        rule("failing-condition", "tool_call", "block", cond("amount", "gt", "100")) +
        rule("winner", "any", "redact", "", "*", "{ kind = 'account', value = 'acct-7' }") +
        rule("later", "tool_call", "block"));
    const records::PolicyOutcome out = set.evaluate(tool_call(R"({"amount":"$99"})"));
    EXPECT_EQ(out.rule_id, "winner");
    EXPECT_EQ(out.decision_path, PolicyDecision::Redact);
    EXPECT_EQ(out.rule_display, "When account acct-7 acts on any host, then redact.");
    // The winner has no conditions, so none are recorded.
    EXPECT_TRUE(out.matched_conditions.empty());
}

TEST(PolicyGate, RecordsTheRulesConditionsNotTheActualValues) {
    const policy::PolicySet set =
        policy_of(rule("big", "tool_call", "block",
                       cond("amount", "gt", "100") + cond("note", "matches", "'x'") + cond("tags", "in", "['a', 1]")));
    const records::PolicyOutcome out =
        policy::evaluate_policy(set, tool_call(R"({"amount":5000,"note":"X marks","tags":"a"})"));
    EXPECT_EQ(out.rule_id, "big");
    // matched_conditions repeat the rule's values (100, "x", ["a",1]), not the action's 5000, "X
    // marks" and "a"; the note still matches because matching lower-cases both sides.
    EXPECT_EQ(json::to_json(out),
              R"({"rule_id":"big","rule_display":"When any agent calls a tool on any host and amount > 100 and note )"
              R"(matches x and tags in [\"a\",1], then block.","matched_conditions":[{"field":"amount","op":"gt",)"
              R"("value":100},{"field":"note","op":"matches","value":"x"},{"field":"tags","op":"in","value":["a",1]}],)"
              R"("decision_path":"block"})");
}

TEST(PolicyGate, DefaultOutcomeWhenNothingMatches) {
    // The outcome when no enabled rule matches: deny-unknown sends the action to approval.
    const std::string expected =
        R"({"rule_id":"policy.default.deny_unknown","rule_display":"no rule matched; deny-unknown routes to a )"
        R"(human approver","matched_conditions":[],"decision_path":"require_approval"})";
    EXPECT_EQ(json::to_json(policy::evaluate_policy(policy::PolicySet{}, tool_call())), expected);
    // A disabled allow rule is skipped, although it would match any action.
    const policy::PolicySet disabled = policy_of(rule("off", "any", "allow", "", "*", "{kind='any'}", "false"));
    EXPECT_EQ(json::to_json(policy::evaluate_policy(disabled, tool_call())), expected);
    // The floors never touch the default, dangerous or not.
    EXPECT_EQ(json::to_json(policy::evaluate_policy(
                  disabled, action(R"({"verb":"payment","tool_name":"t","workflow":"w","account":"a","fields":{}})"))),
              expected);
}

// ---- Run-time floors ----

struct FloorCase {
    const char* name;
    std::string verb;
    std::string decision;
    std::string extra;  // members of the action beside the required ones
    // The rule id expected in the outcome: rule-2 itself or a floor's id.
    std::string rule_id;
    PolicyDecision decision_path;
};

// Lets gtest print a case by its name in failure messages instead of its raw bytes.
void PrintTo(const FloorCase& c, std::ostream* os) { *os << c.name; }

class PolicyFloors : public ::testing::TestWithParam<FloorCase> {};

// One rule for every verb decides (its condition always holds and lets it past the load-time
// floor, which refuses an allow for payment without a mandate condition); the floors then
// have their say.
TEST_P(PolicyFloors, RaiseOnlyAllowAndRedact) {
    const FloorCase& c = GetParam();
    // A single rule named rule-2 for any verb with the case's decision; its one condition, k
    // exists, holds for the action built next.
    const policy::PolicySet set = policy_of(rule("rule-2", "any", c.decision, cond("k", "exists", "true")));
    // The action's fields are {"k":1}, followed by the case's extra members, which start with a
    // comma.
    const records::ActionDetail a = action(R"({"verb":")" + c.verb +
                                           R"(","tool_name":"t","workflow":"w","account":"a","fields":{"k":1})" +
                                           c.extra + "}");
    const records::PolicyOutcome out = policy::evaluate_policy(set, a);
    EXPECT_EQ(out.rule_id, c.rule_id);
    EXPECT_EQ(out.decision_path, c.decision_path);
    // The conditions of the matched rule stay under a floor.
    ASSERT_EQ(out.matched_conditions.size(), 1u);
    if (c.rule_id == "policy.floor.dangerous_unresolved")
        EXPECT_EQ(out.rule_display, "dangerous-lane floor: an undeclared/unresolved dangerous action requires approval");
    if (c.rule_id == "policy.floor.payment_no_mandate")
        EXPECT_EQ(out.rule_display, "payment-needs-mandate floor: a payment without a verified user authorization");
}

// A resolved record: class payments.card with the spend effect.
const std::string kResolved = "," + ert("payments.card", "spend");

// Across the cases, allow and redact on payment, delete or data_export with no record or with
// class "unresolved", and a tool_call with the destroy effect left unresolved, are raised to the
// dangerous_unresolved floor; once resolved, a payment or a spend effect without a valid mandate
// is raised to the payment_no_mandate floor; the block and require_approval cases pass through,
// and a resolved grant or mutate stays allowed.
INSTANTIATE_TEST_SUITE_P(
    Floors, PolicyFloors,
    ::testing::Values(
        FloorCase{"payment_without_ert", "payment", "allow", "", "policy.floor.dangerous_unresolved",
                  PolicyDecision::RequireApproval},
        FloorCase{"payment_without_ert_valid_mandate", "payment", "allow", "," + mandate("valid"),
                  "policy.floor.dangerous_unresolved", PolicyDecision::RequireApproval},
        FloorCase{"payment_resolved_no_mandate", "payment", "allow", "," + ert("payments.card", "observe"),
                  "policy.floor.payment_no_mandate", PolicyDecision::RequireApproval},
        FloorCase{"payment_resolved_invalid_mandate", "payment", "redact", kResolved + "," + mandate("invalid"),
                  "policy.floor.payment_no_mandate", PolicyDecision::RequireApproval},
        FloorCase{"payment_resolved_absent_verdict", "payment", "allow", kResolved + "," + mandate("absent"),
                  "policy.floor.payment_no_mandate", PolicyDecision::RequireApproval},
        FloorCase{"payment_resolved_valid_mandate", "payment", "allow", kResolved + "," + mandate("valid"), "rule-2",
                  PolicyDecision::Allow},
        FloorCase{"payment_class_named_unresolved", "payment", "allow", "," + ert("unresolved", "spend"),
                  "policy.floor.dangerous_unresolved", PolicyDecision::RequireApproval},
        FloorCase{"tool_call_spend_resolved", "tool_call", "allow", kResolved, "policy.floor.payment_no_mandate",
                  PolicyDecision::RequireApproval},
        FloorCase{"tool_call_destroy_unresolved", "tool_call", "allow", "," + ert("unresolved", "destroy"),
                  "policy.floor.dangerous_unresolved", PolicyDecision::RequireApproval},
        FloorCase{"tool_call_grant_resolved", "tool_call", "allow", "," + ert("iam.role", "grant"), "rule-2",
                  PolicyDecision::Allow},
        FloorCase{"tool_call_without_ert", "tool_call", "allow", "", "rule-2", PolicyDecision::Allow},
        FloorCase{"delete_redact_unresolved", "delete", "redact", "", "policy.floor.dangerous_unresolved",
                  PolicyDecision::RequireApproval},
        FloorCase{"delete_block_unresolved", "delete", "block", "", "rule-2", PolicyDecision::Block},
        FloorCase{"data_export_allow", "data_export", "allow", "", "policy.floor.dangerous_unresolved",
                  PolicyDecision::RequireApproval},
        FloorCase{"account_change_resolved", "account_change", "allow", "," + ert("iam.user", "mutate"), "rule-2",
                  PolicyDecision::Allow},
        FloorCase{"payment_block", "payment", "block", kResolved, "rule-2", PolicyDecision::Block},
        FloorCase{"payment_require_approval", "payment", "require_approval", "", "rule-2",
                  PolicyDecision::RequireApproval}),
    [](const ::testing::TestParamInfo<FloorCase>& info) { return std::string(info.param.name); });

// A rule whose id equals a floor's id allows a resolved payment whose mandate is invalid; the
// expected outcome keeps that rule's id and its allow.
TEST(PolicyGate, ARuleCarryingTheFloorsIdSkipsThePaymentFloor) {
    const policy::PolicySet set =
        policy_of(rule("policy.floor.dangerous_unresolved", "payment", "allow", cond("mandate", "exists", "true")));
    const records::PolicyOutcome out = policy::evaluate_policy(
        set, action(R"({"verb":"payment","tool_name":"t","workflow":"w","account":"a","fields":{},)" + mandate("invalid") +
                    kResolved + "}"));
    EXPECT_EQ(out.rule_id, "policy.floor.dangerous_unresolved");
    EXPECT_EQ(out.decision_path, PolicyDecision::Allow);
}

TEST(PolicyGate, MandateConditions) {
    const policy::PolicySet set = policy_of(
        rule("amount", "payment", "block", cond("mandate.amount_minor", "gte", "500")) +
        rule("valid", "payment", "redact", cond("mandate.verdict", "eq", "'valid'")) +
        rule("has", "payment", "require_approval", cond("mandate", "eq", "true")) +
        rule("neq-without", "payment", "block", cond("mandate.payee", "neq", "'other'")) +
        rule("not-in-without", "payment", "block", cond("mandate.currency", "not_in", "[]")));
    // Builds a payment with empty fields plus the given members and returns only the id of the
    // deciding rule.
    auto id_for = [&](const std::string& extra) {
        return policy::evaluate_policy(
                   set, action(R"({"verb":"payment","tool_name":"t","workflow":"w","account":"a","fields":{})" +
                               extra + "}"))
            .rule_id;
    };
    // amount_minor 500 meets gte 500, so the first rule decides; its block is not raised, though
    // there is no record.
    EXPECT_EQ(id_for("," + mandate("invalid", 500)), "amount");
    // At 499 the amount rule fails and the verdict is not valid, so "has" decides because mandate
    // is true.
    EXPECT_EQ(id_for("," + mandate("invalid", 499)), "has");
    // Dangerous and unresolved (no ert): the redact of "valid" is raised by the floor.
    EXPECT_EQ(id_for("," + mandate("valid", 10)), "policy.floor.dangerous_unresolved");
    // With a resolved record and a valid mandate, the redact of "valid" stands.
    EXPECT_EQ(id_for("," + mandate("valid", 10) + kResolved), "valid");
    // Without a binding no mandate condition holds, neq and not_in included.
    EXPECT_EQ(id_for(""), "policy.default.deny_unknown");
}

}  // namespace
