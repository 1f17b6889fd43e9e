// The process input: its defaults, its reading rules and messages, and its nesting limit.
#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"
#include "pipeline/process_input.hpp"

namespace {

using namespace ozra::pipeline;
using ozra::records::RedactionMode;
using ozra::records::Verb;

std::expected<ProcessInput, ozra::json::Error> read(std::string_view text) {
    return read_process_input_json(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

constexpr const char* kMinimal = R"({"verb":"http_request","tool_name":"t","workflow":"w","account":"a")";

std::string with(std::string_view members) {
    return std::string(kMinimal) + (members.empty() ? "" : ",") + std::string(members) + "}";
}

TEST(PipelineProcessInput, MinimalTakesEveryDefault) {
    auto in = read(with(""));
    // When the minimal input is refused, the reader's own message is printed instead of a bare
    // failure.
    ASSERT_TRUE(in.has_value()) << in.error().text();
    EXPECT_EQ(in->verb, Verb::HttpRequest);
    EXPECT_EQ(in->tool_name, "t");
    EXPECT_EQ(in->workflow, "w");
    EXPECT_EQ(in->account, "a");
    EXPECT_FALSE(in->standalone);
    EXPECT_TRUE(in->reclassify);
    EXPECT_EQ(in->redact_strategy, RedactionMode::Destructive);
    EXPECT_EQ(in->anchor_policy, AnchorSetting::Off);
    EXPECT_TRUE(in->fields.empty());
    EXPECT_TRUE(in->redact_fields.empty());
    EXPECT_EQ(in->signal, ozra::records::SignalHints{});
    EXPECT_FALSE(in->metrics.has_value());
    // Each optional text member reads as empty when absent, so a single disjunction covers all of
    // them.
    EXPECT_FALSE(in->domain || in->action || in->target_host || in->session_id || in->result_hash || in->error ||
                 in->clock_override || in->tsa_url || in->key_passphrase);
}

// There is one member of each kind, with a quirk for several. A domain given as null reads as
// absent, and fields keep the last value of a repeated key. Metrics take any status text, skip an
// unknown key and hold the largest u64 duration. The unknown "path" is skipped whatever its value.
TEST(PipelineProcessInput, EveryKeyRead) {
    auto in = read(with(
        R"("domain":null,"action":"click","target_host":"H","session_id":"s","standalone":true,)"
        R"("fields":{"a":1,"b":2,"a":3},"result_hash":"r","error":"e","redact_fields":["a"],)"
        R"("redact_strategy":"commit_and_reveal","clock_override":"2025-01-01T00:00:00Z","signal":{"method":"GET"},)"
        R"("reclassify":false,"tsa_url":"u","anchor_policy":{"best_effort":null},"key_passphrase":"p",)"
        R"("metrics":{"status":"whatever","extra":1,"duration_ms":18446744073709551615},"path":[1,{"x":null}])"));
    ASSERT_TRUE(in.has_value()) << in.error().text();
    EXPECT_FALSE(in->domain);
    EXPECT_EQ(in->action, "click");
    EXPECT_EQ(in->target_host, "H");
    EXPECT_TRUE(in->standalone);
    // A repeated key inside fields is not refused: the later value ("a":3) wins and the key is
    // written once.
    EXPECT_EQ(ozra::json::to_json(in->fields), R"({"a":3,"b":2})");
    EXPECT_EQ(in->redact_fields, std::vector<std::string>{"a"});
    EXPECT_EQ(in->redact_strategy, RedactionMode::CommitAndReveal);
    EXPECT_EQ(in->signal.method, "GET");
    EXPECT_FALSE(in->reclassify);
    // The anchor setting also reads from the one-member object form, not only from a bare string.
    EXPECT_EQ(in->anchor_policy, AnchorSetting::BestEffort);
    EXPECT_EQ(in->key_passphrase, "p");
    ASSERT_TRUE(in->metrics.has_value());
    EXPECT_EQ(in->metrics->status, "whatever");
    EXPECT_EQ(in->metrics->duration_ms, UINT64_MAX);
}

TEST(PipelineProcessInput, PositionalForm) {
    // The same input as a JSON array in member order. A 9-element array reads, and the members it
    // leaves out take their defaults, as reclassify staying true shows.
    auto in = read(R"(["delete",null,null,"rm",null,"w","a",null,true])");
    ASSERT_TRUE(in.has_value()) << in.error().text();
    EXPECT_EQ(in->verb, Verb::Delete);
    EXPECT_TRUE(in->standalone);
    EXPECT_TRUE(in->reclassify);
    // All 21 elements are given here. The last is metrics, itself written positionally as
    // [duration_ms, status].
    auto metrics = read(R"(["delete",null,null,"rm",null,"w","a",null,false,{},null,null,[],"destructive",null,{},)"
                        R"(true,null,"off",null,[5,"ok"]])");
    ASSERT_TRUE(metrics.has_value()) << metrics.error().text();
    ASSERT_TRUE(metrics->metrics.has_value());
    EXPECT_EQ(metrics->metrics->duration_ms, 5u);
    EXPECT_EQ(metrics->metrics->status, "ok");
}

// One refusal: the test name, the input and the whole error text the reader must give, position
// included.
struct FailCase {
    const char* name;
    std::string input;
    std::string message;
};

// The cases show several rules. Names of verbs, anchor settings and redaction strategies are
// case-sensitive, and null is refused where a boolean, map or struct is expected. The u32 metrics
// refuse -1 and 4294967296. An unknown key's value must still be well-formed JSON. A 3- or
// 5-element array is refused with the full 21-element count in the message, and a 22nd element
// counts as trailing characters.
class PipelineProcessInputFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(PipelineProcessInputFails, WithMessage) {
    auto in = read(GetParam().input);
    ASSERT_FALSE(in.has_value());
    EXPECT_EQ(in.error().text(), GetParam().message);
}

// Columns mark the last character at fault. In "{}" the missing verb is reported at the closing
// brace, column 2. In with(R"("standalone":null)") the null fills columns 82 to 85, so 85. A
// repeated key is reported at its closing quote: the second "domain" ends at 89, and at 90 after a
// null first value, because a given null still counts as present. Trailing text is reported where
// it starts: column 69 for the second copy, and 70 after a blank.
INSTANTIATE_TEST_SUITE_P(
    Pipeline, PipelineProcessInputFails,
    ::testing::Values(
        FailCase{"Empty", "{}", "missing field `verb` at line 1 column 2"},
        FailCase{"OnlyVerb", R"({"verb":"payment"})", "missing field `tool_name` at line 1 column 18"},
        FailCase{"MissingAccount", R"({"verb":"payment","tool_name":"t","workflow":"w"})",
                 "missing field `account` at line 1 column 49"},
        FailCase{"NotAnObject", "5", "invalid type: integer `5`, expected struct ProcessInput at line 1 column 1"},
        FailCase{"UnknownVerb", R"({"verb":"Payment"})",
                 "unknown variant `Payment`, expected one of `llm_call`, `tool_call`, `http_request`, `payment`, "
                 "`data_export`, `account_change`, `delete` at line 1 column 17"},
        FailCase{"StandaloneNull", with(R"("standalone":null)"),
                 "invalid type: null, expected a boolean at line 1 column 85"},
        FailCase{"FieldsNull", with(R"("fields":null)"), "invalid type: null, expected a map at line 1 column 81"},
        FailCase{"SignalNull", with(R"("signal":null)"),
                 "invalid type: null, expected struct SignalHints at line 1 column 81"},
        FailCase{"ReclassifyNull", with(R"("reclassify":null)"),
                 "invalid type: null, expected a boolean at line 1 column 85"},
        FailCase{"AnchorCase", with(R"("anchor_policy":"Required")"),
                 "unknown variant `Required`, expected one of `off`, `best_effort`, `required` at line 1 column 94"},
        FailCase{"AnchorAlways", with(R"("anchor_policy":"always")"),
                 "unknown variant `always`, expected one of `off`, `best_effort`, `required` at line 1 column 92"},
        FailCase{"AnchorNumber", with(R"("anchor_policy":1)"),
                 "invalid type: integer `1`, expected variant identifier at line 1 column 85"},
        FailCase{"RedactStrategy", with(R"("redact_strategy":"Destructive")"),
                 "unknown variant `Destructive`, expected `destructive` or `commit_and_reveal` at line 1 column 99"},
        FailCase{"RetriesNegative", with(R"("metrics":{"retries":-1})"),
                 "invalid value: integer `-1`, expected u32 at line 1 column 91"},
        FailCase{"StatusCodeTooLarge", with(R"("metrics":{"status_code":4294967296})"),
                 "invalid value: integer `4294967296`, expected u32 at line 1 column 103"},
        FailCase{"MetricsRepeated", with(R"("metrics":{"status":"a","status":"b"})"),
                 "duplicate field `status` at line 1 column 100"},
        FailCase{"DuplicateSameValue", with(R"("domain":"d","domain":"d")"),
                 "duplicate field `domain` at line 1 column 89"},
        FailCase{"DuplicateAfterNull", with(R"("domain":null,"domain":"d")"),
                 "duplicate field `domain` at line 1 column 90"},
        FailCase{"UnknownKeyMustParse", with(R"("host":[1,})"), "expected value at line 1 column 79"},
        FailCase{"Trailing", with("") + with(""), "trailing characters at line 1 column 69"},
        FailCase{"TrailingNonBlank", with("") + " x", "trailing characters at line 1 column 70"},
        FailCase{"ShortArray", R"(["payment",null,null])",
                 "invalid length 3, expected struct ProcessInput with 21 elements at line 1 column 21"},
        FailCase{"ArrayBeforeWorkflow", R"(["payment",null,null,"t",null])",
                 "invalid length 5, expected struct ProcessInput with 21 elements at line 1 column 30"},
        FailCase{"ArrayTooLong",
                 R"(["payment",null,null,"t",null,"w","a",null,false,{},null,null,[],"destructive",null,{},)"
                 R"(true,null,"off",null,null,1])",
                 "trailing characters at line 1 column 114"}),
    [](const auto& info) { return std::string(info.param.name); });

// A ProcessInput whose fields nest `levels` levels in all (the input object included).
std::string nested(int levels) {
    // The input object and the fields object are two of the levels, so levels - 2 arrays around
    // the scalar make up the total.
    std::string inner = "1";
    for (int i = 0; i < levels - 2; ++i) inner = "[" + inner + "]";
    return with(R"("fields":{"deep":)" + inner + "}");
}

// The process input's limit is 125: 124 levels read and 125 are refused. The arrays start at
// column 86, so nested(125) puts 123 brackets in columns 86 to 208, and the limit is reported at
// 208.
TEST(PipelineProcessInput, NestingStopsThreeLevelsBelowTheReader) {
    ASSERT_EQ(kProcessInputNestingLimit, 125);
    auto deepest = read(nested(124));
    ASSERT_TRUE(deepest.has_value()) << deepest.error().text();
    auto too_deep = read(nested(125));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");
    ASSERT_TRUE(too_deep.error().position.has_value());
    EXPECT_EQ(too_deep.error().position->column, 208u);  // the bracket that opens level 125
    // The general reader takes the same document: only the process input holds back.
    EXPECT_TRUE(ozra::json::read_bytes<ProcessInput>(nested(125)).has_value());
    // The general reader refuses 128 levels, so its own limit lies above 125 and no higher than
    // 128.
    EXPECT_FALSE(ozra::json::read_bytes<ProcessInput>(nested(128)).has_value());
    // Skipped values count nothing.
    EXPECT_TRUE(read(with(R"("ignored":)" + std::string(1000, '[') + std::string(1000, ']'))).has_value());
}

}  // namespace

namespace {

// The anchor setting also reads from an already parsed value, in both its string and its object
// form. A boolean is refused, and that message carries no line or column.
TEST(PipelineAnchorSetting, ReadsFromBufferedValuesToo) {
    using ozra::json::from_value;
    using ozra::json::parse_text;
    EXPECT_EQ(from_value<AnchorSetting>(*parse_text(R"("required")")), AnchorSetting::Required);
    EXPECT_EQ(from_value<AnchorSetting>(*parse_text(R"({"best_effort":null})")), AnchorSetting::BestEffort);
    EXPECT_EQ(from_value<AnchorSetting>(*parse_text("true")).error().text(),
              "invalid type: boolean `true`, expected variant identifier");
}

}  // namespace
