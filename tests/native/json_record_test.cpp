// The record layer: object and array forms, presence classes, unknown keys, enumerations
// with and without data, the four input kinds and their different texts, and writing back.
#include <gtest/gtest.h>

#include <string>

#include "json_test_support.hpp"

namespace {

using namespace ozra::json;
using namespace ozra::json::testing;
namespace s = ozra::json::sample;

// One row of the parameterised reading table. `type` selects a reader from readers() by exact
// name, such as "Approver" or "Facts". `mode` picks the input kind. `input` is the raw text handed
// to that reader, and `expected` is compared verbatim with what the reader returns.
struct Case {
    const char* type;
    Mode mode;
    std::string input;
    std::string expected;  // "ok" or the display text
};

// gtest finds this overload by argument-dependent lookup in the same namespace and uses it to
// label a failing row. A label looks like the type name, the mode name and the input, rather than
// a byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.type << "/" << mode_name(c.mode) << ": " << c.input; }

// This fixture holds no state. It exists so that TEST_P can take a Case parameter, and each of the
// five INSTANTIATE_TEST_SUITE_P tables below shares it.
class RecordReading : public ::testing::TestWithParam<Case> {};

// Each row runs once. The reader returns "ok" on success or the error's display text, so a single
// string comparison checks both success and the exact wording and position of a failure.
TEST_P(RecordReading, GivesTheExpectedOutcome) {
    const Case& c = GetParam();
    // If a row's error text changes in any way, including its column, this comparison fails.
    EXPECT_EQ(readers().at(c.type)(c.mode, c.input), c.expected);
}

// These short aliases keep the table rows narrow. In the tables, errors from D rows end with "at
// line L column C", while errors from B and G rows carry no position.
constexpr auto D = Mode::Bytes;
constexpr auto T = Mode::Text;
constexpr auto B = Mode::Buffered;
constexpr auto G = Mode::Tag;

// This is a minimal valid Approver: four members in declared order, with no sla_minutes. It is 76
// characters long, so appending " {}" puts the stray brace at column 78, which is the column the
// trailing-characters row expects. The round-trip tests also use it as the expected written form.
const std::string kApprover = R"({"decision":"approved","approver_identity":"a","reason":"","decided_at":"x"})";

// Array form: three elements fail against five, four are accepted, and a sixth is "trailing
// characters" at column 27 under D but a length error under G and B. Enum members take an
// exact-case string or a single-key map. {"approved":null} reads in D and B, while {"approved":{}}
// reads only in G. A repeated key is reported where the second key ends, at column 33, and moves
// to 35 with two extra spaces before the colon. A missing field is reported at the closing brace.
// An escaped spelling counts as the same key, and unknown keys of any shape are skipped.
INSTANTIATE_TEST_SUITE_P(
    Approver, RecordReading,
    ::testing::Values(
        Case{"Approver", D, "{}", "missing field `decision` at line 1 column 2"},
        Case{"Approver", D, "[]", "invalid length 0, expected struct ApproverRecord with 5 elements at line 1 column 2"},
        Case{"Approver", D, R"(["rejected","a","r"])",
             "invalid length 3, expected struct ApproverRecord with 5 elements at line 1 column 20"},
        Case{"Approver", T, R"(["rejected","a","r","t"])", "ok"},
        Case{"Approver", D, R"(["rejected","a","r","t",5,6])", "trailing characters at line 1 column 27"},
        Case{"Approver", G, R"(["rejected","a","r","t",5,6])", "invalid length 6, expected 5 elements in sequence"},
        Case{"Approver", B, R"(["rejected","a","r","t",5,6])", "invalid length 6, expected fewer elements in array"},
        Case{"Approver", D, R"(["rejected","a","r","t",5,])", "trailing comma at line 1 column 27"},
        Case{"Approver", D, R"({"decision":"Approved","approver_identity":"a","reason":"","decided_at":"x"})",
             "unknown variant `Approved`, expected one of `approved`, `rejected`, `escalated` at line 1 column 22"},
        Case{"Approver", B, R"({"decision":"Approved"})",
             "unknown variant `Approved`, expected one of `approved`, `rejected`, `escalated`"},
        Case{"Approver", D, R"({"decision":{"approved":{}},"approver_identity":"a","reason":"r","decided_at":"t"})",
             "invalid type: map, expected unit at line 1 column 24"},
        Case{"Approver", G, R"({"decision":{"approved":{}},"approver_identity":"a","reason":"r","decided_at":"t"})",
             "ok"},
        Case{"Approver", B, R"({"decision":{"approved":{}},"approver_identity":"a","reason":"r","decided_at":"t"})",
             "invalid type: map, expected unit"},
        Case{"Approver", D, R"({"decision":{"approved":null},"approver_identity":"a","reason":"r","decided_at":"t"})",
             "ok"},
        Case{"Approver", B, R"({"decision":{"approved":null},"approver_identity":"a","reason":"r","decided_at":"t"})",
             "ok"},
        Case{"Approver", D, R"({"decision":null})", "expected value at line 1 column 13"},
        Case{"Approver", B, R"({"decision":null})", "invalid type: null, expected string or map"},
        Case{"Approver", G, R"({"decision":null})", "invalid type: null, expected string or map"},
        Case{"Approver", D, R"({"decision":{}})", "expected value at line 1 column 14"},
        Case{"Approver", B, R"({"decision":{}})", "invalid value: map, expected map with a single key"},
        Case{"Approver", G, R"({"decision":{}})", "invalid value: map, expected map with a single key"},
        Case{"Approver", D, R"({"decision":{"approved":null,"rejected":null}})", "expected value at line 1 column 28"},
        Case{"Approver", B, R"({"decision":{"approved":null,"rejected":null}})",
             "invalid value: map, expected map with a single key"},
        Case{"Approver", D, R"({"decision":{"foo":1}})",
             "unknown variant `foo`, expected one of `approved`, `rejected`, `escalated` at line 1 column 18"},
        Case{"Approver", D, R"({"decision":{"approved":1}})", "invalid type: integer `1`, expected unit at line 1 column 25"},
        Case{"Approver", D, R"({"decision":{5:null}})", "key must be a string at line 1 column 14"},
        Case{"Approver", D, R"({"decision":{"approved" null}})", "expected `:` at line 1 column 25"},
        Case{"Approver", D, R"({"decision":{"approved":nul})", "expected ident at line 1 column 28"},
        Case{"Approver", D, R"({"decision":{"approved")", "EOF while parsing an object at line 1 column 23"},
        Case{"Approver", D, R"({"decision":{"approved":null)", "EOF while parsing an object at line 1 column 28"},
        Case{"Approver", D, R"({"decision":5})", "expected value at line 1 column 13"},
        Case{"Approver", B, R"({"decision":5})", "invalid type: integer `5`, expected string or map"},
        Case{"Approver", B, R"({"decision":["approved"]})", "invalid type: sequence, expected string or map"},
        Case{"Approver", D, R"({"sla_minutes":4294967296})",
             "invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
        Case{"Approver", D, R"({"sla_minutes":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
        Case{"Approver", D, R"({"sla_minutes":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 18"},
        Case{"Approver", D, R"({"sla_minutes":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 17"},
        Case{"Approver", D, R"({"sla_minutes":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 18"},
        Case{"Approver", B, R"({"sla_minutes":"5"})", "invalid type: string \"5\", expected u32"},
        Case{"Approver", D, R"({"sla_minutes":null,"sla_minutes":5})",
             "duplicate field `sla_minutes` at line 1 column 33"},
        Case{"Approver", D, R"({"sla_minutes":null,"sla_minutes"  :5})",
             "duplicate field `sla_minutes` at line 1 column 35"},
        Case{"Approver", G, R"({"sla_minutes":null,"sla_minutes":5})", "duplicate field `sla_minutes`"},
        Case{"Approver", D, "{\n  \"approver_identity\": 5\n}",
             "invalid type: integer `5`, expected a string at line 2 column 24"},
        Case{"Approver", D, R"({"approver_identity":[1]})", "invalid type: sequence, expected a string at line 1 column 21"},
        Case{"Approver", D, "null", "invalid type: null, expected struct ApproverRecord at line 1 column 4"},
        Case{"Approver", D, "\"x\"", "invalid type: string \"x\", expected struct ApproverRecord at line 1 column 3"},
        Case{"Approver", D, "", "EOF while parsing a value at line 1 column 0"},
        // A declared key is the same key whatever its spelling; a longer or shorter one is
        // another key.
        Case{"Approver", D, R"({"dec\u0069sion":"approved","approver_identity":"a","reason":"","decided_at":"x"})",
             "ok"},
        Case{"Approver", D, R"({"decision":"approved","d\u0065cision":"rejected"})", "duplicate field `decision` at line 1 column 38"},
        Case{"Approver", D, R"({"decisionx":"approved","approver_identity":"a","reason":"","decided_at":"x"})",
             "missing field `decision` at line 1 column 77"},
        Case{"Approver", D, R"({"decisio":"approved","approver_identity":"a","reason":"","decided_at":"x"})",
             "missing field `decision` at line 1 column 75"},
        Case{"Approver", D, kApprover + "\n", "ok"},
        Case{"Approver", D, kApprover + " {}", "trailing characters at line 1 column 78"},
        Case{"Approver", D,
             R"({"x":[[{"y":[]}]],"decision":"approved","approver_identity":"a","reason":"r","decided_at":"t","x":1})",
             "ok"}));

// The same record given a key twice: the buffered value keeps the last, the direct and
// tag-buffer reads refuse.
TEST(RecordReading, RepeatedKeyInTheThreeSettings) {
    // The same record carries "decision" twice, first as rejected and then as escalated, with
    // every other required member present once.
    const std::string in =
        R"({"decision":"rejected","decision":"escalated","approver_identity":"a","reason":"r","decided_at":"t"})";
    // The buffered read collects the object first, so the later value simply replaces the earlier
    // one.
    auto buffered = read_in<s::Approver>(B, in);
    ASSERT_TRUE(buffered) << buffered.error().text();
    // Escalated is checked here to prove that the last value wins, not the first.
    EXPECT_EQ(buffered->decision, s::Decision::Escalated);
    // Counting `{"decision":"rejected","decision"` gives 33 characters, so the direct read reports
    // the error where the repeated key's closing quote sits, before its colon.
    EXPECT_EQ(outcome<s::Approver>(D, in), "duplicate field `decision` at line 1 column 33");
    // The tag-buffer read also refuses the repeat, but its error has no position.
    EXPECT_EQ(outcome<s::Approver>(G, in), "duplicate field `decision`");
}

// This suite covers nested records. Suspension, ContextRef and Approval each accept an array form,
// and the length errors name each record's full element count. Approval accepts four of its five
// elements. An object in Suspension's third slot is refused as "expected a string". A nested null
// where a record is required fails with the nested record's name, and a null where an enum is
// required gives "expected value" under D.
INSTANTIATE_TEST_SUITE_P(
    Suspension, RecordReading,
    ::testing::Values(
        Case{"Suspension", D, R"(["h",{"scheme":"none","key":"k","hash":"h"}])",
             "invalid length 3, expected struct Suspension with 5 elements at line 1 column 44"},
        Case{"Suspension", D, R"(["h",{"scheme":"none","key":"k","hash":"h"},null])",
             "invalid length 3, expected struct Suspension with 5 elements at line 1 column 49"},
        Case{"Suspension", D, R"(["h",{"scheme":"none","key":"k","hash":"h"},{"policy_id":"a","policy_hash":"b","rule":"c"}])",
             "invalid type: map, expected a string at line 1 column 44"},
        Case{"Suspension", D, R"({"approval":{"sla":"2d","expires_at":"t","on_timeout":"deny","approver_pubkeys":[]}})",
             "missing field `resume_token_hash` at line 1 column 84"},
        Case{"Suspension", D, R"({"resume_token_hash":"h","context_ref":["none","k","h"]})",
             "missing field `policy` at line 1 column 56"},
        Case{"Suspension", D, R"({"tool_binding_hash":null,"tool_binding_hash":"x"})",
             "duplicate field `tool_binding_hash` at line 1 column 45"},
        Case{"Suspension", D, "5", "invalid type: integer `5`, expected struct Suspension at line 1 column 1"},
        Case{"Suspension", D, R"({"context_ref":null})", "invalid type: null, expected struct ContextRef at line 1 column 19"},
        Case{"ContextRef", D, R"(["none","k"])", "invalid length 2, expected struct ContextRef with 3 elements at line 1 column 12"},
        Case{"ContextRef", D, R"({"scheme":"None","key":"k","hash":"h"})",
             "unknown variant `None`, expected one of `customer`, `langgraph`, `none` at line 1 column 16"},
        Case{"Approval", D, R"({"sla":"2d","on_timeout":"Deny"})",
             "unknown variant `Deny`, expected one of `deny`, `escalate`, `auto_approve` at line 1 column 31"},
        Case{"Approval", D, R"(["2d","t","deny"])", "invalid length 3, expected struct ApprovalTerms with 5 elements at line 1 column 17"},
        Case{"Approval", D, R"(["2d","t","deny",[]])", "ok"},
        Case{"Approval", D, R"({"escalation":null,"escalation":{"after":"a","to":[]}})",
             "duplicate field `escalation` at line 1 column 31"},
        Case{"Approval", D, R"({"sla":"2d","expires_at":"t","on_timeout":null,"approver_pubkeys":[]})",
             "expected value at line 1 column 43"},
        Case{"Approval", D, R"({"sla":"2d","expires_at":"t","on_timeout":"deny","approver_pubkeys":[],"escalation":["a"]})",
             "invalid length 1, expected struct Escalation with 2 elements at line 1 column 89"}));

INSTANTIATE_TEST_SUITE_P(
    Facts, RecordReading,
    ::testing::Values(
        Case{"Facts", D, "{}", "ok"}, Case{"Facts", D, "[]", "ok"}, Case{"Facts", B, "[]", "ok"},
        Case{"Facts", D, R"({"is_secret":null})", "invalid type: null, expected a boolean at line 1 column 17"},
        Case{"Facts", D, R"({"argv_tokens":null})", "invalid type: null, expected a sequence at line 1 column 19"},
        Case{"Facts", D, R"({"argv_tokens":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 21"},
        Case{"Facts", D, R"([null,null,null,null,[],null,false,false,null,1])", "trailing characters at line 1 column 47"},
        Case{"Facts", B, R"([null,null,null,null,[],null,false,false,null,1])",
             "invalid length 10, expected fewer elements in array"},
        Case{"Facts", G, R"([null,null,null,null,[],null,false,false,null,1])",
             "invalid length 10, expected 9 elements in sequence"},
        Case{"Facts", D, R"({"method":"get"})",
             "unknown variant `get`, expected one of `GET`, `HEAD`, `OPTIONS`, `POST`, `PUT`, `PATCH`, `DELETE` at line 1 column 15"},
        Case{"Facts", D, R"({"method":"\u0047ET"})", "ok"},
        Case{"Facts", D, R"({"method":{"DELETE":true}})", "invalid type: boolean `true`, expected unit at line 1 column 24"},
        Case{"Facts", B, R"({"method":{"DELETE":true}})", "invalid type: boolean `true`, expected unit"},
        Case{"Facts", D, R"({"method":{"DELETE":{}}})", "invalid type: map, expected unit at line 1 column 20"},
        Case{"Facts", B, R"({"method":{"DELETE":{}}})", "invalid type: map, expected unit"},
        Case{"Facts", D, R"({"method":{}})", "expected value at line 1 column 12"},
        Case{"Facts", B, R"({"method":{}})", "invalid value: map, expected map with a single key"},
        Case{"Facts", D, R"({"method":5})", "expected value at line 1 column 11"},
        Case{"Facts", B, R"({"method":5})", "invalid type: integer `5`, expected string or map"},
        Case{"Facts", D, R"({"method":nul,"x":1})", "expected ident at line 1 column 14"},
        Case{"Facts", D, R"({"method":nul)", "EOF while parsing a value at line 1 column 13"},
        Case{"Facts", D, R"({"row_count_estimate":18446744073709551615})", "ok"},
        Case{"Facts", D, R"({"row_count_estimate":18446744073709551616})",
             "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 42"},
        Case{"Facts", D, R"({"row_count_estimate":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 24"},
        Case{"Facts", D, R"({"row_count_estimate":1e2})", "invalid type: floating point `100.0`, expected u64 at line 1 column 25"},
        Case{"Facts", D, R"({"path":null,"path":"a"})", "duplicate field `path` at line 1 column 19"},
        Case{"Facts", D, "null", "invalid type: null, expected struct SignedObservedFacts at line 1 column 4"},
        Case{"Facts", D, R"({"Host":"x","HOST":[{}]})", "ok"}));

// Argument carries data, so the bare string "argument" is refused as a unit variant, while
// "tool_result" accepts a map holding null. An enum map must have exactly one key: a second key
// fails at column 19, right after the first variant's null. Argument's array form takes exactly
// one element. Guardrail needs both members, and its array form has findings first.
INSTANTIATE_TEST_SUITE_P(
    Surfaces, RecordReading,
    ::testing::Values(
        Case{"Surface", D, "\"argument\"", "invalid type: unit variant, expected struct variant at line 1 column 10"},
        Case{"Surface", B, "\"argument\"", "invalid type: unit variant, expected struct variant"},
        Case{"Surface", D, "\"Argument\"",
             "unknown variant `Argument`, expected one of `tool_description`, `tool_result`, `argument` at line 1 column 10"},
        Case{"Finding", D, R"({"category":"jailbreak","surface":"argument","pattern_id":"p","severity":"suspicious"})",
             "invalid type: unit variant, expected struct variant at line 1 column 44"},
        Case{"Finding", D, R"({"category":"jailbreak","pattern_id":"p","severity":"suspicious","surface":"argument" })",
             "invalid type: unit variant, expected struct variant at line 1 column 87"},
        Case{"Surface", D, R"({"argument":{"path":"q","x":1}})", "ok"},
        Case{"Surface", D, R"({"argument":["q"]})", "ok"},
        Case{"Surface", D, R"({"argument":[]})",
             "invalid length 0, expected struct variant GuardrailSurface::Argument with 1 element at line 1 column 14"},
        Case{"Surface", D, R"({"argument":["q","r"]})", "trailing characters at line 1 column 18"},
        Case{"Surface", D, R"({"argument":null})",
             "invalid type: null, expected struct variant GuardrailSurface::Argument at line 1 column 16"},
        Case{"Surface", D, R"({"argument":{}})", "missing field `path` at line 1 column 14"},
        Case{"Surface", D, R"({"argument":{"path":"a","path":"b"}})", "duplicate field `path` at line 1 column 30"},
        Case{"Surface", D, R"({"tool_result":null})", "ok"},
        Case{"Surface", D, R"({"tool_result":0})", "invalid type: integer `0`, expected unit at line 1 column 16"},
        Case{"Surface", D, R"({"tool_result":null,"argument":{"path":"q"}})", "expected value at line 1 column 19"},
        Case{"Surface", D, "5", "expected value at line 1 column 1"},
        Case{"Surface", D, "[\"tool_result\"]", "expected value at line 1 column 1"},
        Case{"Surface", B, R"({"argument":{"path":"q"}})", "ok"},
        Case{"Surface", B, R"({"argument":5})", "invalid type: integer `5`, expected struct variant"},
        Case{"Guardrail", D, R"({"decision":"block"})", "missing field `findings` at line 1 column 20"},
        Case{"Guardrail", D, "{}", "missing field `findings` at line 1 column 2"},
        Case{"Guardrail", D, R"({"findings":[]})", "missing field `decision` at line 1 column 15"},
        Case{"Guardrail", D, R"({"findings":null})", "invalid type: null, expected a sequence at line 1 column 16"},
        Case{"Guardrail", D, R"({"findings":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
        Case{"Guardrail", D, R"([[],"block"])", "ok"},
        Case{"Guardrail", D, R"([[]])", "invalid length 1, expected struct GuardrailRecord with 2 elements at line 1 column 4"},
        Case{"Guardrail", D, R"({"decision":"Block","findings":[]})",
             "unknown variant `Block`, expected `block` or `require_approval` at line 1 column 19"}));

// Condition requires "value" but accepts null for it. Outcome's array form needs exactly four
// elements. Unlike the earlier records, Metrics and Envelope refuse unknown keys and list every
// accepted name, including when Metrics is nested inside Input. Metrics' array form accepts two of
// its ten elements. In `{"anchor_policy":nux}` the error lands on the `x` at column 20, the first
// letter that stops matching null.
INSTANTIATE_TEST_SUITE_P(
    Others, RecordReading,
    ::testing::Values(
        Case{"Condition", D, R"({"field":"x","op":"exists"})", "missing field `value` at line 1 column 27"},
        Case{"Condition", D, R"({"field":"x","op":"exists","value":null})", "ok"},
        Case{"Outcome", D, R"(["r","d",[],"block"])", "ok"},
        Case{"Outcome", D, R"(["r","d",[]])", "invalid length 3, expected struct PolicyOutcome with 4 elements at line 1 column 12"},
        Case{"Outcome", D, R"(["r","d",[],"block",1])", "trailing characters at line 1 column 21"},
        Case{"Outcome", D, R"({"rule_id":"r","rule_display":"d","matched_conditions":[],"decision_path":"ALLOW"})",
             "unknown variant `ALLOW`, expected one of `allow`, `block`, `redact`, `require_approval` at line 1 column 81"},
        Case{"Metrics", D, R"({"duration":1})",
             "unknown field `duration`, expected one of `duration_ms`, `status`, `status_code`, `tokens_in`, `tokens_out`, "
             "`token_source`, `rate_card_id`, `bytes_in`, `bytes_out`, `retries` at line 1 column 11"},
        Case{"Metrics", D, R"({"Status" : 1})",
             "unknown field `Status`, expected one of `duration_ms`, `status`, `status_code`, `tokens_in`, `tokens_out`, "
             "`token_source`, `rate_card_id`, `bytes_in`, `bytes_out`, `retries` at line 1 column 10"},
        Case{"Metrics", B, R"({"duration_ms":1,"status":"ok","x":1})",
             "unknown field `x`, expected one of `duration_ms`, `status`, `status_code`, `tokens_in`, `tokens_out`, "
             "`token_source`, `rate_card_id`, `bytes_in`, `bytes_out`, `retries`"},
        Case{"Metrics", D, R"([1500,"ok"])", "ok"},
        Case{"Metrics", D, R"([1500])", "invalid length 1, expected struct ObservedMetrics with 10 elements at line 1 column 6"},
        Case{"Metrics", D, R"({"duration_ms":1,"status":"success"})",
             "unknown variant `success`, expected one of `ok`, `client_error`, `server_error`, `timeout`, `refused`, `error` "
             "at line 1 column 35"},
        Case{"Input", D, R"({"verb":"allow","standalone":null})",
             "invalid type: null, expected a boolean at line 1 column 33"},
        Case{"Input", D, R"({"verb":"allow","fields":null})", "invalid type: null, expected a map at line 1 column 29"},
        Case{"Input", D, R"({"verb":"allow","fields":[]})", "invalid type: sequence, expected a map at line 1 column 25"},
        Case{"Input", D, R"({"verb":"allow","signal":null})",
             "invalid type: null, expected struct SignedObservedFacts at line 1 column 29"},
        Case{"Input", D, "[]", "invalid length 0, expected struct ProcessInput with 8 elements at line 1 column 2"},
        Case{"Input", D, R"({"verb":"allow","metrics":{"duration_ms":1,"status":"ok","extra":1}})",
             "unknown field `extra`, expected one of `duration_ms`, `status`, `status_code`, `tokens_in`, `tokens_out`, "
             "`token_source`, `rate_card_id`, `bytes_in`, `bytes_out`, `retries` at line 1 column 64"},
        Case{"Envelope", D, R"({"content":1})",
             "unknown field `content`, expected one of `alg`, `policy`, `approver_decision`, `guardrail`, `suspension`, "
             "`facts`, `seq`, `anchor_policy`, `metrics`, `transparency` at line 1 column 10"},
        Case{"Envelope", D, R"({"alg":"a","alg":"b"})", "duplicate field `alg` at line 1 column 16"},
        Case{"Envelope", D, R"({"alg":"a","transparency":null})", "invalid type: null, expected a sequence at line 1 column 30"},
        Case{"Envelope", D, R"({"anchor_policy":"best_effort"})",
             "unknown variant `best_effort`, expected `required` at line 1 column 30"},
        Case{"Envelope", D, R"({"anchor_policy":nux})", "expected ident at line 1 column 20"}));

// A record read and written again must give back the same bytes. Each input is therefore already
// in written form: members in declared order, compact, with no nulls. Present zeros and empty
// strings, such as "sla_minutes":0 and "host":"", are kept.
TEST(RecordWriting, ReadThenWrittenBackByteForByte) {
    const std::pair<const char*, std::string> cases[] = {
        {"Approver", kApprover},
        {"Approver", R"({"decision":"rejected","approver_identity":"a","reason":"r","decided_at":"t","sla_minutes":0})"},
        {"Guardrail", R"({"findings":[],"decision":"block"})"},
        {"Guardrail",
         R"({"findings":[{"category":"jailbreak","surface":{"argument":{"path":"query"}},"pattern_id":"you_are_now","severity":"suspicious"},{"category":"tool_poisoning","surface":"tool_result","pattern_id":"","severity":"malicious"}],"decision":"require_approval"})"},
        {"Outcome", R"({"rule_id":"r","rule_display":"d","matched_conditions":[{"field":"x","op":"exists","value":null},{"field":"x","op":"gt","value":100}],"decision_path":"allow"})"},
        {"Suspension",
         R"({"resume_token_hash":"h","context_ref":{"scheme":"langgraph","key":"k","hash":"h"},"policy":{"policy_id":"local","policy_hash":"p","rule":"Payment gate"},"approval":{"sla":"2d","expires_at":"2026-06-01T00:00:00Z","on_timeout":"escalate","approver_pubkeys":[],"escalation":{"after":"1h","to":["a","b"]}}})"},
        {"Facts", R"({"host":"","method":"DELETE","argv_tokens":["rm","rf"],"row_count_estimate":0,"is_secret":true})"},
    };
    // round_trip needs a compile-time record type, so each name is matched by hand. A name with no
    // branch leaves `out` empty, and the expectation fails.
    for (const auto& [type, json] : cases) {
        std::string out;
        if (std::string(type) == "Approver") out = round_trip<s::Approver>(D, json);
        if (std::string(type) == "Guardrail") out = round_trip<s::Guardrail>(D, json);
        if (std::string(type) == "Outcome") out = round_trip<s::Outcome>(D, json);
        if (std::string(type) == "Suspension") out = round_trip<s::Suspension>(D, json);
        if (std::string(type) == "Facts") out = round_trip<s::Facts>(D, json);
        // Streaming the type name identifies the failing case, since the loop has no other label.
        EXPECT_EQ(out, json) << type;
    }
}

// When written, null options, false, empty lists and enum nulls are left out, so a Facts value
// with nothing set writes as "{}" whether it was read from an object or an array.
TEST(RecordWriting, NoneAndDefaultsAreLeftOut) {
    EXPECT_EQ(round_trip<s::Facts>(D, R"({"is_payment":false,"argv_tokens":[],"host":null,"method":null})"), "{}");
    EXPECT_EQ(round_trip<s::Facts>(D, "[]"), "{}");
    // The second array slot is read as "path". The null host in the first slot is dropped when
    // written.
    EXPECT_EQ(round_trip<s::Facts>(D, R"([null,"/a"])"), R"({"path":"/a"})");
    EXPECT_EQ(round_trip<s::Approver>(D, R"({"decision":"approved","approver_identity":"a","reason":"","decided_at":"x","sla_minutes":null})"),
              kApprover);
    // The unit variant is read from its map form but written as a bare string.
    EXPECT_EQ(round_trip<s::Surface>(D, R"({"tool_result":null})"), R"("tool_result")");
    // The array form of a data variant is written back in object form.
    EXPECT_EQ(round_trip<s::Surface>(D, R"({"argument":["q"]})"), R"({"argument":{"path":"q"}})");
    // The {"approved":{}} form accepted only under G still writes as the plain string, matching
    // kApprover.
    EXPECT_EQ(round_trip<s::Approver>(G, R"({"decision":{"approved":{}},"approver_identity":"a","reason":"","decided_at":"x"})"),
              kApprover);
    // Defaults that are written, and a default other than the value-initialised one.
    EXPECT_EQ(round_trip<s::Input>(D, R"({"verb":"allow"})"),
              R"({"verb":"allow","standalone":false,"fields":{},"reclassify":true,"scheme":"none","signal":{}})");
    // The array form with only the first slot filled gives the same written defaults as the object
    // form.
    EXPECT_EQ(round_trip<s::Input>(D, R"(["block"])"),
              R"({"verb":"block","standalone":false,"fields":{},"reclassify":true,"scheme":"none","signal":{}})");
    // Inside the "fields" map, a repeated key is not refused. "a" keeps its first position but
    // takes its last value, 3. The null domain is left out.
    EXPECT_EQ(round_trip<s::Input>(D, R"({"verb":"allow","domain":null,"reclassify":false,"fields":{"a":1,"b":2,"a":3}})"),
              R"({"verb":"allow","standalone":false,"fields":{"a":3,"b":2},"reclassify":false,"scheme":"none","signal":{}})");
    // The policy array becomes an object when written, and the empty transparency list is left
    // out, while seq 0 is kept.
    EXPECT_EQ(round_trip<s::Envelope>(D, R"({"alg":"a","policy":["r","d",[],"allow"],"facts":{},"transparency":[],"seq":0})"),
              R"({"alg":"a","policy":{"rule_id":"r","rule_display":"d","matched_conditions":[],"decision_path":"allow"},"facts":{},"seq":0})");
}

// to_value builds a Value tree whose text must equal both the input and to_json's output. The
// input mixes 1.0, -5, null, a nested data variant and the u64 maximum.
TEST(RecordWriting, ValueForHashingHasTheWrittenMembers) {
    const std::string json =
        R"({"alg":"a","policy":{"rule_id":"r","rule_display":"d","matched_conditions":[{"field":"f","op":"eq","value":{"b":[1.0,-5,null]}}],"decision_path":"redact"},"guardrail":{"findings":[{"category":"jailbreak","surface":{"argument":{"path":""}},"pattern_id":"p","severity":"suspicious"}],"decision":"require_approval"},"facts":{"is_payment":true},"seq":18446744073709551615,"anchor_policy":"required","transparency":["x"]})";
    auto env = read_bytes<s::Envelope>(json);
    ASSERT_TRUE(env) << env.error().text();
    Value v = to_value(*env);
    EXPECT_EQ(to_json_text(v), json);
    // Holding seq as U64 keeps 18446744073709551615 exact; as a float it would print as
    // 1.8446744073709552e+19.
    EXPECT_EQ(v.as_object().find("seq")->kind(), Value::Kind::U64);
    EXPECT_EQ(to_json(*env), json);
}

// Pretty output indents by two spaces, puts ": " after keys, keeps empty containers as [] and {}
// on one line, and ends without a newline.
TEST(RecordWriting, PrettyLayout) {
    auto env = read_bytes<s::Envelope>(R"({"alg":"a","policy":{"rule_id":"","rule_display":"","matched_conditions":[],"decision_path":"allow"},"facts":{},"transparency":["x","y"]})");
    ASSERT_TRUE(env);
    std::string out;
    write_pretty(out, *env);
    EXPECT_EQ(out,
              "{\n"
              "  \"alg\": \"a\",\n"
              "  \"policy\": {\n"
              "    \"rule_id\": \"\",\n"
              "    \"rule_display\": \"\",\n"
              "    \"matched_conditions\": [],\n"
              "    \"decision_path\": \"allow\"\n"
              "  },\n"
              "  \"facts\": {},\n"
              "  \"transparency\": [\n"
              "    \"x\",\n"
              "    \"y\"\n"
              "  ]\n"
              "}");
    // write_pretty appends to the string it is given, so this prefix stays in front of its output.
    std::string deep = "{\"a\": ";
    // Passing 2 as the starting level indents members by six spaces and the closing brace by four.
    // The opening brace is not indented, so it can follow text already in the buffer.
    write_pretty(deep, *read_bytes<s::Surface>(R"({"argument":{"path":"q"}})"), 2);
    EXPECT_EQ(deep, "{\"a\": {\n      \"argument\": {\n        \"path\": \"q\"\n      }\n    }");
    // A pretty document reads back to the same record.
    auto again = read_text<s::Envelope>(out);
    ASSERT_TRUE(again);
    EXPECT_EQ(to_json(*again), to_json(*env));
}

// write_member writes a key chosen by the caller followed by the enum's wire name, inside an
// object the caller opens and closes. insert_member does the same for an Object value.
TEST(RecordWriting, MemberUnderTheCallersKey) {
    std::string out;
    // The Writer appends into `out`, which stays valid for as long as `w` is used.
    Writer w(out);
    w.begin_object();
    write_member(w, "gate_decision", s::PolicyDecision::RequireApproval);
    w.end_object();
    EXPECT_EQ(out, R"({"gate_decision":"require_approval"})");
    Object o;
    insert_member(o, "decision_path", s::PolicyDecision::Block);
    EXPECT_EQ(to_json_text(Value(o)), R"({"decision_path":"block"})");
}

// wire_name gives the snake_case text that appears in JSON, and display_name gives the variant's
// own name, also for a variant holding data. from_wire_name errors carry no position. With one
// variant the message reads "expected `required`", and with three it reads "expected one of".
TEST(Enumerations, NamesAndMatcher) {
    EXPECT_EQ(wire_name(s::PolicyDecision::RequireApproval), "require_approval");
    EXPECT_EQ(display_name(s::PolicyDecision::RequireApproval), "RequireApproval");
    EXPECT_EQ(display_name(s::Surface{s::Argument{"p"}}), "Argument");
    EXPECT_EQ(from_wire_name<s::Decision>("escalated").value(), s::Decision::Escalated);
    EXPECT_EQ(from_wire_name<s::Decision>("").error().text(),
              "unknown variant ``, expected one of `approved`, `rejected`, `escalated`");
    EXPECT_EQ(from_wire_name<s::AnchorPolicy>("x").error().text(), "unknown variant `x`, expected `required`");
    // Whitespace is allowed around the single-key map form and inside it.
    EXPECT_EQ(outcome<s::Decision>(D, R"(  { "approved" : null }  )"), "ok");
    // The unknown name is shown decoded, not escaped again.
    EXPECT_EQ(outcome<s::Decision>(D, R"("a\"b\u00e9")"),
              "unknown variant `a\"b\xC3\xA9`, expected one of `approved`, `rejected`, `escalated` at line 1 column 12");
}

// ---- A record whose member is read through a tag buffer (a custom codec) ----

struct Pending {};
// Resolved holds the data of the resolved state, which is a full approver record.
struct Resolved {
    s::Approver decision;
};
// A default-constructed TicketStatus holds Pending, the variant's first alternative. The codec
// below reads it from a buffered object keyed by "state".
struct TicketStatus {
    std::variant<Pending, Resolved> state;
};
// The ticket is read as an ordinary record, and its status member is handed to the custom codec.
struct Ticket {
    std::string action_hash;
    TicketStatus status;
};

}  // namespace

// These specialisations are qualified and placed outside the unnamed namespace because they
// specialise templates of ozra::json. Resolved has one required member.
template <>
inline constexpr auto ozra::json::schema<Resolved> =
    ozra::json::record<Resolved>("Resolved", ozra::json::required("decision", &Resolved::decision));
// Ticket is named "ApprovalTicket" and has two required members. Its status member is read through
// codec<TicketStatus>.
template <>
inline constexpr auto ozra::json::schema<Ticket> = ozra::json::record<Ticket>(
    "ApprovalTicket", ozra::json::required("action_hash", &Ticket::action_hash),
    ozra::json::required("status", &Ticket::status));

// The status object is tagged by its member "state": collected whole, then read from the
// buffer. Errors from the buffer have no position; the enclosing record gives them one.
template <>
struct ozra::json::codec<TicketStatus> {
    // The whole status object is collected into a Value first, because the "state" tag may come
    // after the data it selects, as it does in the first test below.
    static Status read(Reader& r, TicketStatus& out) {
        auto buffer = read_tag_buffer(r);
        if (!buffer) return std::unexpected(buffer.error());
        // This call is the Value overload, which ignores its Source argument. A failed buffer read
        // returns its error unchanged.
        return read(*buffer, out, Source::TagBuffer);
    }
    // The Value overload checks that the input is an object and then scans all members for "state"
    // before choosing an alternative.
    static Status read(const Value& v, TicketStatus& out, Source) {
        if (!v.is_object()) return failure(invalid_type(describe(v), "internally tagged enum TicketStatus"));
        const Value* tag = nullptr;
        for (const Member& m : v.as_object()) {
            if (m.key != "state") continue;
            // A second "state" fails even when both values match. The test below reports it at
            // column 66, the ticket's final brace.
            if (tag) return failure(duplicate_field("state"));
            tag = &m.value;
        }
        // An object with no "state" member is refused as a missing field.
        if (!tag) return failure(missing_field("state"));
        // For pending, every other member of the object is ignored.
        if (*tag == Value("pending")) {
            out.state = Pending{};
            return {};
        }
        if (*tag == Value("resolved")) {
            // The same whole object, "state" included, is read as a Resolved. That succeeds only
            // because unknown keys are skipped in record reads.
            auto resolved = from_tag_buffer<Resolved>(v);
            if (!resolved) return std::unexpected(resolved.error());
            out.state = std::move(*resolved);
            return {};
        }
        // Any other state, including a non-string, ends here without a variant name list.
        return failure("unknown state");
    }
    // The writer puts "state" first and the data after it, so output order can differ from input
    // order.
    static void write(Writer& w, const TicketStatus& value) {
        w.begin_object();
        if (const auto* resolved = std::get_if<Resolved>(&value.state)) {
            write_member(w, "state", std::string("resolved"));
            write_member(w, "decision", resolved->decision);
        } else {
            write_member(w, "state", std::string("pending"));
        }
        w.end_object();
    }
    static Value to_value(const TicketStatus&) { return Value(); }
};

namespace {

// The valid input puts "state" last, uses the {"approved":{}} form, and has an unknown member "x"
// whose inner "y" repeats. All of this is accepted when reading through the buffer.
TEST(TagBuffer, CustomCodecReadsItsVariantFromTheBuffer) {
    const std::string ok =
        R"({"action_hash":"h","status":{"decision":{"decision":{"approved":{}},"approver_identity":"a","reason":"r","decided_at":"t","x":{"y":1,"y":2}},"state":"resolved"}})";
    // Reading starts from raw bytes, so errors from inside the buffer get the enclosing record's
    // position.
    auto t = read_bytes<Ticket>(ok);
    ASSERT_TRUE(t) << t.error().text();
    ASSERT_TRUE(std::holds_alternative<Resolved>(t->status.state));
    // When written, "state" comes first, the decision becomes a string, and the unknown "x" is
    // dropped.
    EXPECT_EQ(to_json(*t),
              R"({"action_hash":"h","status":{"state":"resolved","decision":{"decision":"approved","approver_identity":"a","reason":"r","decided_at":"t"}}})");

    // A key repeated inside the buffer is refused, positioned after the tagged object
    // (and the closing brace of the ticket that ends there).
    const std::string dup =
        R"({"action_hash":"h","status":{"state":"resolved","decision":{"decision":"approved","decision":"rejected","approver_identity":"a","reason":"r","decided_at":"t"}}})";
    // The ticket's brace is the last character of the input, so the expected column is the input's
    // length.
    EXPECT_EQ(outcome<Ticket>(D, dup), "duplicate field `decision` at line 1 column " + std::to_string(dup.size()));
    const std::string six =
        R"({"status":{"state":"resolved","decision":["approved","a","r","t",1,2]} ,"action_hash":"h"})";
    // The error sits at column 71, just past the status object that closes at column 70, not at
    // the sixth element. Its wording matches the G rows, "expected 5 elements in sequence".
    EXPECT_EQ(outcome<Ticket>(D, six), "invalid length 6, expected 5 elements in sequence at line 1 column 71");
    // Counting the input gives 66 characters, the ticket's closing brace.
    EXPECT_EQ(outcome<Ticket>(D, R"({"action_hash":"h","status":{"state":"pending","state":"pending"}})"),
              "duplicate field `state` at line 1 column 66");
}

}  // namespace
