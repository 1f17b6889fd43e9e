// The policy file: its schema texts in the TOML reader's frame, the load-time
// dangerous-lane floor in file order, the evaluation order, and the conversion of
// condition values.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "json/record.hpp"
#include "policy/policy_loader.hpp"

namespace {

using namespace ozra;
using policy::PolicyLoadError;

// The outcome of a load: "ok", the last line of a Parse text (the message under the
// frame; a rule's own refusal has none), or "floor: " and the violation's sentence.
std::string load(const std::string& text) {
    // A successful parse is reported only as "ok". The rules themselves are checked by the
    // dedicated tests further down.
    auto set = policy::parse_policy(text);
    if (set) return "ok";
    const PolicyLoadError& e = set.error();
    // Floor violations carry a structured value instead of a text, so they are compared through
    // the shared formatter.
    if (e.kind == PolicyLoadError::Kind::Floor) return "floor: " + policy::fmt_floor_violation(e.floor);
    std::string body = e.text;
    // A Parse text is either framed by the TOML reader or starts with "rule `" for a refusal
    // raised by a rule itself. The "\nin `" form is accepted as a third shape.
    EXPECT_TRUE(body.starts_with("TOML parse error at line ") || body.find("\nin `") != std::string::npos ||
                body.starts_with("rule `"))
        << body;
    EXPECT_TRUE(body.ends_with("\n"));
    // Every Parse text ends in a newline. After it is dropped, the last line is the bare message.
    // A one-line body has no newline left, so rfind returns npos, npos + 1 wraps to 0, and the
    // whole body is returned.
    body.pop_back();
    return body.substr(body.rfind('\n') + 1);
}

// One rule table with the given lines in place of the defaults below.
std::string rule(const std::string& extra = "", const std::string& verb = "\"tool_call\"",
                 const std::string& decision = "\"allow\"") {
    // The extra lines follow decision, so they stay in this [[rule]] table. A following
    // [[rule.conditions]] header therefore attaches to r1.
    return "[[rule]]\nid = \"r1\"\norder = 1\nenabled = true\nsubject = { kind = \"any\" }\nverb = " + verb +
           "\nscope = \"*\"\ndecision = " + decision + "\n" + extra;
}

std::string subject_rule(const std::string& subject) {
    // The decision is block so that no subject under test can trip the dangerous-lane floor. Only
    // schema errors of the subject can appear.
    return "[[rule]]\nid = \"r1\"\norder = 1\nenabled = true\nsubject = " + subject +
           "\nverb = \"tool_call\"\nscope = \"*\"\ndecision = \"block\"\n";
}

struct Case {
    const char* name;
    std::string text;
    std::string expected;
};

// This lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PolicyLoaderTexts : public ::testing::TestWithParam<Case> {};

TEST_P(PolicyLoaderTexts, GivesTheExactMessage) { EXPECT_EQ(load(GetParam().text), GetParam().expected); }

// This is the header and field of one condition. Each case appends its own op and value lines.
const std::string kCond = "[[rule.conditions]]\nfield = \"amount\"\n";

// The outcomes show the schema accepts positional arrays as well as tables. Unknown keys in a rule
// and at top level are ignored. Decisions and ops may be a string or a table with exactly one key,
// but a verb must be a lowercase string. For the failing rule cases, fields are reported in
// declaration order, so decision is reported missing only once every earlier field is present.
INSTANTIATE_TEST_SUITE_P(
    Schema, PolicyLoaderTexts,
    ::testing::Values(
        Case{"empty", "", "ok"}, Case{"comments", "# nothing\n\n# here\n", "ok"}, Case{"empty_array", "rule = []\n", "ok"},
        Case{"other_keys", "title = 'x'\n[meta]\nv = 1\n", "ok"},
        Case{"rule_table", "[rule]\nid = 'x'\n", "invalid type: map, expected a sequence"},
        Case{"rule_string", "rule = 'x'\n", "invalid type: string \"x\", expected a sequence"},
        Case{"missing_id", "[[rule]]\norder = 1\n", "missing field `id`"},
        Case{"missing_decision_first_in_order", "[[rule]]\nid = 'a'\norder = 1\nenabled = true\nsubject = {kind='any'}\n"
                                                "verb = 'any'\nscope = ''\n",
             "missing field `decision`"},
        Case{"order_type", "[[rule]]\nid = 'a'\norder = 'x'\n", "invalid type: string \"x\", expected i64"},
        Case{"enabled_type", "[[rule]]\nid = 'a'\norder = 1\nenabled = 1\n",
             "invalid type: integer `1`, expected a boolean"},
        Case{"sla_too_big", rule("sla_minutes = 4294967296\n"), "invalid value: integer `4294967296`, expected u32"},
        Case{"sla_negative", rule("sla_minutes = -1\n"), "invalid value: integer `-1`, expected u32"},
        Case{"sla_max", rule("sla_minutes = 4294967295\n"), "ok"},
        Case{"unknown_rule_key", rule("description = 'kept out'\n"), "ok"},
        Case{"verb_case", rule("", "\"Payment\""), "data did not match any variant of untagged enum VerbMatch"},
        Case{"verb_integer", rule("", "3"), "data did not match any variant of untagged enum VerbMatch"},
        // The one-key table form names a decision or an operator, never a verb.
        Case{"verb_table_form", rule("", "{ delete = {} }", "\"block\""),
             "data did not match any variant of untagged enum VerbMatch"},
        Case{"verb_table_form_any", rule("", "{ any = [] }", "\"block\""),
             "data did not match any variant of untagged enum VerbMatch"},
        Case{"verb_array", rule("", "[\"delete\"]", "\"block\""),
             "data did not match any variant of untagged enum VerbMatch"},
        Case{"verb_any", rule("", "\"any\"", "\"block\""), "ok"},
        Case{"decision_unknown", rule("", "\"tool_call\"", "\"deny\""),
             "unknown variant `deny`, expected one of `allow`, `block`, `redact`, `require_approval`"},
        Case{"decision_table_form", rule("", "\"tool_call\"", "{ block = {} }"), "ok"},
        Case{"decision_empty_table", rule("", "\"tool_call\"", "{}"), "wanted exactly 1 element, found 0 elements"},
        Case{"decision_two_keys", rule("", "\"tool_call\"", "{ block = {}, allow = [] }"),
             "wanted exactly 1 element, more than 1 element"},
        Case{"decision_integer", rule("", "\"tool_call\"", "2"), "wanted string or table"},
        Case{"op_unknown", rule(kCond + "op = 'like'\nvalue = 1\n"),
             "unknown variant `like`, expected one of `gt`, `lt`, `eq`, `in`, `exists`, `matches`, `gte`, `lte`, "
             "`neq`, `not_in`"},
        Case{"op_table_form", rule(kCond + "op = { not_in = [] }\nvalue = []\n"), "ok"},
        Case{"condition_missing_op", rule(kCond + "value = 1\n"), "missing field `op`"},
        Case{"condition_missing_value", rule(kCond + "op = 'gt'\n"), "missing field `value`"},
        Case{"condition_missing_field", rule("[[rule.conditions]]\nop = 'gt'\n"), "missing field `field`"},
        Case{"conditions_table", rule("[rule.conditions]\nfield = 'a'\n"), "invalid type: map, expected a sequence"},
        Case{"condition_positional", rule("conditions = [['amount', 'gt', 5]]\n"), "ok"},
        Case{"condition_short_array", rule("conditions = [['amount', 'gt']]\n"),
             "invalid length 2, expected struct RuleCondition with 4 elements"},
        Case{"rule_positional", "rule = [['r', 1, true, {kind='any'}, 'tool_call', '*', [], 'allow']]\n", "ok"},
        Case{"rule_six_elements", "rule = [['r', 1, true, {kind='any'}, 'tool_call', '*']]\n",
             "invalid length 7, expected struct PolicyRule with 11 elements"},
        Case{"rule_two_elements", "rule = [['r', 1]]\n", "invalid length 2, expected struct PolicyRule with 11 elements"},
        Case{"subject_missing_kind", subject_rule("{ value = 'x' }"),
             "missing field `kind`"},
        Case{"subject_unknown_kind", subject_rule("{ kind = 'team' }"),
             "unknown variant `team`, expected one of `any`, `workflow`, `account`"},
        Case{"subject_kind_integer", subject_rule("{ kind = 0 }"),
             "invalid type: integer `0`, expected variant identifier"},
        Case{"subject_missing_value", subject_rule("{ kind = 'account' }"),
             "missing field `value`"},
        Case{"subject_value_type", subject_rule("{ kind = 'account', value = 7 }"),
             "invalid type: integer `7`, expected a string"},
        Case{"subject_string", subject_rule("'any'"),
             "invalid type: string \"any\", expected internally tagged enum RuleSubject"},
        Case{"subject_array", subject_rule("['workflow', 'billing']"), "ok"},
        Case{"subject_array_short", subject_rule("['workflow']"),
             "missing field `value`"},
        Case{"subject_empty_array", subject_rule("[]"),
             "missing field `kind`"},
        Case{"subject_any_ignores_other_keys",
             subject_rule("{ kind = 'any', value = 3 }"), "ok"},
        Case{"float_order", "[[rule]]\nid = 'a'\norder = 1.5\n", "invalid type: floating point `1.5`, expected i64"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// An enabled rule for `verb`, subject as given, with the given condition lines.
std::string floor_rule(const std::string& id, const std::string& verb, const std::string& decision = "allow",
                       const std::string& subject = "{ kind = 'any' }", const std::string& conditions = "",
                       bool enabled = true, int order = 1) {
    return "[[rule]]\nid = '" + id + "'\norder = " + std::to_string(order) + "\nenabled = " +
           (enabled ? "true" : "false") + "\nsubject = " + subject + "\nverb = '" + verb + "'\nscope = '*'\n" +
           "decision = '" + decision + "'\n" + conditions;
}

// An exists condition is used only so the named field counts as a narrowing condition. Its value
// is irrelevant here.
std::string condition(const std::string& field) {
    return "[[rule.conditions]]\nfield = '" + field + "'\nop = 'exists'\nvalue = true\n";
}

const std::string kPaymentFloor =
    "floor: rule `p` allows-without-approval the dangerous verb `Payment` with no narrowing condition; the "
    "dangerous-lane floor forbids widening (customers may only tighten)";

// Payment is narrowed only by a condition whose field is exactly "mandate" or starts with
// "mandate.". Changing the spelling or capitalization fails, and so does a workflow subject. The
// other dangerous verbs are narrowed by a non-any subject or by any condition. Disabled rules and
// decisions other than allow are never checked.
INSTANTIATE_TEST_SUITE_P(
    Floor, PolicyLoaderTexts,
    ::testing::Values(
        Case{"payment_mandate_member", floor_rule("p", "payment", "allow", "{kind='any'}", condition("mandate.amount_minor")),
             "ok"},
        Case{"payment_mandate", floor_rule("p", "payment", "allow", "{kind='any'}", condition("mandate")), "ok"},
        Case{"payment_mandate_dot", floor_rule("p", "payment", "allow", "{kind='any'}", condition("mandate.")), "ok"},
        Case{"payment_other_condition", floor_rule("p", "payment", "allow", "{kind='any'}", condition("amount")),
             kPaymentFloor},
        Case{"payment_mandates", floor_rule("p", "payment", "allow", "{kind='any'}", condition("mandates")), kPaymentFloor},
        Case{"payment_capital", floor_rule("p", "payment", "allow", "{kind='any'}", condition("Mandate")), kPaymentFloor},
        Case{"payment_workflow_subject", floor_rule("p", "payment", "allow", "{kind='workflow', value='billing'}"),
             kPaymentFloor},
        Case{"payment_disabled", floor_rule("p", "payment", "allow", "{kind='any'}", "", false), "ok"},
        Case{"payment_redact", floor_rule("p", "payment", "redact"), "ok"},
        Case{"payment_require_approval", floor_rule("p", "payment", "require_approval"), "ok"},
        Case{"delete_any", floor_rule("d", "delete"),
             "floor: rule `d` allows-without-approval the dangerous verb `Delete` with no narrowing condition; the "
             "dangerous-lane floor forbids widening (customers may only tighten)"},
        Case{"data_export_any", floor_rule("x", "data_export"),
             "floor: rule `x` allows-without-approval the dangerous verb `DataExport` with no narrowing condition; the "
             "dangerous-lane floor forbids widening (customers may only tighten)"},
        Case{"account_change_any", floor_rule("a", "account_change"),
             "floor: rule `a` allows-without-approval the dangerous verb `AccountChange` with no narrowing condition; "
             "the dangerous-lane floor forbids widening (customers may only tighten)"},
        Case{"delete_workflow", floor_rule("d", "delete", "allow", "{kind='workflow', value='w'}"), "ok"},
        Case{"delete_account", floor_rule("d", "delete", "allow", "['account', 'a']"), "ok"},
        Case{"delete_condition", floor_rule("d", "delete", "allow", "{kind='any'}", condition("path")), "ok"},
        Case{"blanket_any", floor_rule("b", "any"),
             "floor: rule `b` is a blanket `allow` (verb=any) with no narrowing condition; it would "
             "allow-without-approval an undeclared dangerous action \u2014 the dangerous-lane floor forbids this "
             "widening (customers may only tighten)"},
        Case{"blanket_any_with_condition", floor_rule("b", "any", "allow", "{kind='any'}", condition("x")), "ok"},
        Case{"harmless_verbs", floor_rule("l", "llm_call") + floor_rule("t", "tool_call") + floor_rule("h", "http_request"),
             "ok"},
        Case{"first_offender_in_file_order",
             floor_rule("late", "delete", "allow", "{kind='any'}", "", true, 9) +
                 floor_rule("early", "any", "allow", "{kind='any'}", "", true, 1),
             "floor: rule `late` allows-without-approval the dangerous verb `Delete` with no narrowing condition; the "
             "dangerous-lane floor forbids widening (customers may only tighten)"},
        // A schema error anywhere comes before any floor.
        Case{"schema_before_floor", floor_rule("d", "delete") + "[[rule]]\nid = 3\n",
             "invalid type: integer `3`, expected a string"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A redefined key is a TOML syntax error. Its text carries the reader's frame: position, source
// line and caret. The formatter only adds the "parsing ozra.toml: " prefix.
TEST(PolicyLoader, SyntaxErrorsCarryTheFrame) {
    auto set = policy::parse_policy("[[rule]]\nid = 'a'\nid = 'b'\n");
    ASSERT_FALSE(set);
    ASSERT_EQ(set.error().kind, PolicyLoadError::Kind::Parse);
    EXPECT_EQ(set.error().text,
              "TOML parse error at line 3, column 6\n"
              "  |\n"
              "3 | id = 'b'\n"
              "  |      ^\n"
              "Error while parsing key-value pair: cannot redefine existing string 'id'\n");
    EXPECT_EQ(policy::fmt_policy_load_error(set.error()), "parsing ozra.toml: " + set.error().text);

    // A type error is framed too. The carets span the whole value: six for 'soon' including its
    // quotes.
    auto bad_type = policy::parse_policy("x = 1\n[[rule]]\nid = 'a'\norder = 'soon'\n");
    ASSERT_FALSE(bad_type);
    EXPECT_EQ(bad_type.error().text,
              "TOML parse error at line 4, column 9\n"
              "  |\n"
              "4 | order = 'soon'\n"
              "  |         ^^^^^^\n"
              "invalid type: string \"soon\", expected i64\n");

    // A byte that is not valid UTF-8 anywhere in the text is a Parse error, not a Read error.
    auto not_utf8 = policy::parse_policy("title = \"\xff\"\n");
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().kind, PolicyLoadError::Kind::Parse);
}

// A Read error is built by hand. Its OS text is kept verbatim behind the "reading" prefix.
TEST(PolicyLoader, DisplayTextsOfEveryCase) {
    PolicyLoadError read{PolicyLoadError::Kind::Read, "No such file or directory (os error 2)", {}};
    EXPECT_EQ(policy::fmt_policy_load_error(read), "reading ozra.toml: No such file or directory (os error 2)");
    auto floor = policy::parse_policy(floor_rule("d", "delete"));
    ASSERT_FALSE(floor);
    EXPECT_EQ(policy::fmt_policy_load_error(floor.error()),
              "policy violates the dangerous-lane floor: " + policy::fmt_floor_violation(floor.error().floor));
    // The floor value holds the rule id and the verb. The verb is formatted in CamelCase, such as
    // Delete.
    EXPECT_EQ(floor.error().floor, (policy::FloorViolation{"d", records::Verb::Delete}));
}

// The orders are 5, -3, 5 and 2. Sorting gives a (-3), b (2), then c and d at 5. c stays ahead of
// d because it comes first in the file, so the sort must be stable.
TEST(PolicyLoader, SortsByOrderKeepingFileOrderForTies) {
    auto set = policy::parse_policy(floor_rule("c", "tool_call", "block", "{kind='any'}", "", true, 5) +
                                    floor_rule("a", "tool_call", "block", "{kind='any'}", "", true, -3) +
                                    floor_rule("d", "tool_call", "block", "{kind='any'}", "", true, 5) +
                                    floor_rule("b", "tool_call", "block", "{kind='any'}", "", true, 2));
    ASSERT_TRUE(set);
    std::string ids;
    for (const auto& r : set->rules) ids += r.id;
    EXPECT_EQ(ids, "abcd");
}

// The smallest i64 is accepted as an order. A disabled rule still loads every field. A subject
// keeps both its kind and its value.
TEST(PolicyLoader, ReadsEveryFieldOfARule) {
    auto set = policy::parse_policy(
        "[[rule]]\nid = 'r'\norder = -9223372036854775808\nenabled = false\nsubject = { kind = 'workflow', value = "
        "'billing' }\nverb = 'payment'\nscope = '*.ledger'\ndecision = 'require_approval'\napprovers = ['ops', "
        "'fin']\nsla_minutes = 30\nclient_clearable = true\n[[rule.conditions]]\nfield = 'amount'\nop = 'gte'\n"
        "value = 100\ndisplay = 'big'\n");
    ASSERT_TRUE(set);
    ASSERT_EQ(set->rules.size(), 1u);
    const policy::PolicyRule& r = set->rules[0];
    EXPECT_EQ(r.order, INT64_MIN);
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(r.subject, (policy::RuleSubject{policy::SubjectKind::Workflow, "billing"}));
    EXPECT_EQ(r.verb, policy::VerbMatch(records::Verb::Payment));
    EXPECT_EQ(r.scope, "*.ledger");
    EXPECT_EQ(r.decision, records::PolicyDecision::RequireApproval);
    EXPECT_EQ(r.approvers, (std::vector<std::string>{"ops", "fin"}));
    EXPECT_EQ(r.sla_minutes, 30u);
    EXPECT_TRUE(r.client_clearable);
    ASSERT_EQ(r.conditions.size(), 1u);
    EXPECT_EQ(r.conditions[0].op, policy::ConditionOp::Gte);
    EXPECT_EQ(r.conditions[0].display, "big");
    // Defaults.
    auto plain = policy::parse_policy(rule());
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->rules[0].conditions.empty());
    EXPECT_TRUE(plain->rules[0].approvers.empty());
    EXPECT_FALSE(plain->rules[0].sla_minutes);
    EXPECT_FALSE(plain->rules[0].client_clearable);
    EXPECT_EQ(plain->rules[0].verb, policy::VerbMatch(records::Verb::ToolCall));
}

// Each TOML value kind as the JSON value of a condition, compared through its JSON text.
TEST(PolicyLoader, ConvertsConditionValuesToJson) {
    const struct {
        const char* toml;
        const char* json;
    } cases[] = {
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775807", "9223372036854775807"},
        {"1.5", "1.5"},
        {"1e300", "1e+300"},
        {"nan", "null"},
        {"-inf", "null"},
        {"true", "true"},
        {"'a\"b'", "\"a\\\"b\""},
        {"[1, 'x', [false]]", "[1,\"x\",[false]]"},
        {"{ z = 1, a = { b = 2 } }", "{\"z\":1,\"a\":{\"b\":2}}"},
        {"1979-05-27T07:32:00Z", "{\"$__toml_private_datetime\":\"1979-05-27T07:32:00Z\"}"},
        {"1979-05-27T00:32:00.999-07:30", "{\"$__toml_private_datetime\":\"1979-05-27T00:32:00.999-07:30\"}"},
        {"1979-05-27T07:32:00", "{\"$__toml_private_datetime\":\"1979-05-27T07:32:00\"}"},
        {"1979-05-27", "{\"$__toml_private_datetime\":\"1979-05-27\"}"},
        {"07:32:00", "{\"$__toml_private_datetime\":\"07:32:00\"}"},
    };
    for (const auto& c : cases) {
        auto set = policy::parse_policy(rule("[[rule.conditions]]\nfield = 'f'\nop = 'eq'\nvalue = " +
                                             std::string(c.toml) + "\n"));
        ASSERT_TRUE(set) << c.toml << ": " << set.error().text;
        EXPECT_EQ(json::to_json(set->rules[0].conditions[0].value), c.json) << c.toml;
    }
    // A standard sub-table as the value, keys in document order.
    auto table = policy::parse_policy(rule("[[rule.conditions]]\nfield = 'f'\nop = 'eq'\n[rule.conditions.value]\n"
                                           "y = 1\nb = 'two'\n"));
    ASSERT_TRUE(table) << table.error().text;
    EXPECT_EQ(json::to_json(table->rules[0].conditions[0].value), "{\"y\":1,\"b\":\"two\"}");
}

// `depth` levels of TOML arrays (or inline tables under "a") around the scalar 1.
std::string nested_toml(int depth, bool tables = false) {
    std::string text = "1";
    for (int i = 0; i < depth; ++i) text = tables ? "{ a = " + text + " }" : "[" + text + "]";
    return text;
}

// What the gate records of a matched condition is signed four levels below the receipt's
// content: 121 levels of arrays and tables (a date-time counting as its one-member object)
// still read back from a cursor and an array of receipts, 122 do not, whichever rule holds
// the value and whether or not the rule could ever match.
TEST(PolicyLoader, RefusesAConditionValueNestedDeeperThanAReceiptReadsBack) {
    // The limit is pinned so that the 121 and 122 in the messages and values below stay tied to
    // it.
    ASSERT_EQ(policy::kMaxConditionValueNesting, 121u);
    // The verb is tool_call, so the floor never applies. A refusal can only come from the nesting
    // check.
    const auto deep_rule = [](const std::string& id, const std::string& value, const std::string& enabled = "true") {
        return "[[rule]]\nid = '" + id + "'\norder = 1\nenabled = " + enabled +
               "\nsubject = { kind = 'any' }\nverb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n"
               "[[rule.conditions]]\nfield = 'x'\nop = 'neq'\nvalue = " + value + "\n";
    };
    const std::string refusal =
        "the value of its condition on `x` nests deeper than 121 levels of arrays and tables, more than a signed "
        "receipt can be read back with";
    EXPECT_EQ(load(deep_rule("deep", nested_toml(121))), "ok");
    EXPECT_EQ(load(deep_rule("deep", nested_toml(121, true))), "ok");
    // The 1 at index 120 becomes a date-time, which counts as one more level. That makes 121 and
    // is accepted. At index 121 a date makes 122 and is refused.
    EXPECT_EQ(load(deep_rule("deep", nested_toml(120).replace(120, 1, "1979-05-27T07:32:00Z"))), "ok");
    EXPECT_EQ(load(deep_rule("deep", nested_toml(122))), "rule `deep`: " + refusal);
    EXPECT_EQ(load(deep_rule("tables", nested_toml(122, true))), "rule `tables`: " + refusal);
    EXPECT_EQ(load(deep_rule("stamp", nested_toml(121).replace(121, 1, "1979-05-27"))), "rule `stamp`: " + refusal);
    // A disabled rule is refused all the same, so the check does not depend on whether the rule
    // could match.
    EXPECT_EQ(load(deep_rule("off", nested_toml(122), "false")), "rule `off`: " + refusal);
    // A parse error of the file: before the floor looks at any rule.
    const std::string blanket = "[[rule]]\nid = 'all'\norder = 0\nenabled = true\nsubject = { kind = 'any' }\n"
                                "verb = 'any'\nscope = '*'\ndecision = 'allow'\n";
    // The blanket allow would violate the floor. Yet the deeper rule's refusal is reported,
    // because the nesting check is part of parsing and happens before the floor.
    EXPECT_EQ(load(blanket + deep_rule("late", nested_toml(122))), "rule `late`: " + refusal);
    // The whole text: the loader's frame, one line.
    auto refused = policy::parse_policy(deep_rule("deep", nested_toml(122)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, PolicyLoadError::Kind::Parse);
    EXPECT_EQ(policy::fmt_policy_load_error(refused.error()), "parsing ozra.toml: rule `deep`: " + refusal + "\n");
}

}  // namespace
