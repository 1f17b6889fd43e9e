// The signed observed facts and their three enumerations: every default left out on
// writing (so a text that spells defaults out hashes like one that does not), null refused
// for the defaulted members, strict wire names, and the buffered-value path that the
// policy replay reads through.
#include <gtest/gtest.h>

#include <string>

#include "records/observed_facts.hpp"
#include "records_test_support.hpp"

namespace {

using namespace ozra::records;
using records_test::Failure;
using records_test::RoundTrip;

// All sixteen members are set to non-default values, in the order the writer puts them out, so
// this text is its own expected output. The round-trip, array-form and buffered cases all reuse
// it.
const std::string kFull =
    R"({"host":"api.example","path":"/v1","realpath":"/srv/a","method":"DELETE","argv_tokens":["rm","rf"],)"
    R"("row_count_estimate":0,"is_payment":true,"is_secret":true,"is_identity_change":true,"is_model_call":true,)"
    R"("effect_destructive":true,"is_local_compute":true,"origin":"payment_sdk","observed_via":"fs_hook",)"
    R"("has_file_body":true,"mcp_server":"srv"})";

// Every field spelled out at its default, in the array form; `extra` more elements after.
std::string all_defaults(const std::string& extra = "") {
    // The defaults appear in member order, host through mcp_server: null for the optional texts
    // and enumerations, [] for argv_tokens, and false for each flag. Without extra the text before
    // the closing bracket is 85 characters long. With extra set to ",null", the comma lands at
    // column 86 and the seventeenth element starts at column 87, which is where the Seventeen
    // failure points.
    return "[null,null,null,null,[],null,false,false,false,false,false,false,null,null,false,null" + extra + "]";
}

// The instantiations below name ObservedFactsRoundTrip and ObservedFactsFailure, so this expansion
// must declare those two parameterised suites for reading and writing SignedObservedFacts.
RECORDS_TABLES(ObservedFacts, SignedObservedFacts)

INSTANTIATE_TEST_SUITE_P(
    Records, ObservedFactsRoundTrip,
    ::testing::Values(
        RoundTrip{"EmptyObject", "{}", "{}"},
        RoundTrip{"EmptyArray", "[]", "{}"},
        RoundTrip{"DefaultsSpelledOut", R"({"is_payment":false,"argv_tokens":[],"host":null,"origin":null,"observed_via":null})", "{}"},
        RoundTrip{"EveryFieldInOrder", kFull, kFull},
        RoundTrip{"EveryFieldArrayForm",
                  R"(["api.example","/v1","/srv/a",{"DELETE":null},["rm","rf"],0,true,true,true,true,true,true,"payment_sdk","fs_hook",true,"srv"])",
                  kFull},
        // An empty text is a value; a key in other letter case is no field and is not kept.
        RoundTrip{"EmptyHostKept", R"({"host":"","Host":"x","Is_payment":true})", R"({"host":""})"},
        RoundTrip{"AllDefaultsArrayForm", all_defaults(), "{}"},
        RoundTrip{"PathOnly", R"([null,"/a"])", R"({"path":"/a"})"},
        RoundTrip{"RowsMax", R"({"row_count_estimate":18446744073709551615})", R"({"row_count_estimate":18446744073709551615})"}),
    records_test::case_name);

// The three lists give each enumeration's accepted wire names in the order the reader reports
// them. Cases append them after the unknown-variant prefix, so a message must match word for word,
// including this order.
const char* const kOrigins =
    "expected one of `browser_driver`, `browser_form`, `messaging_sdk`, `payment_sdk`, `agent_protocol`, `storage_sdk`, `sdk`, `proxy`";
const char* const kVias = "expected one of `fs_hook`, `object_sdk`, `sql_proxy`, `iac_tool`, `http_delete`";
const char* const kMethods = "expected one of `GET`, `HEAD`, `OPTIONS`, `POST`, `PUT`, `PATCH`, `DELETE`";

// Streaming failures report the line and column where reading stopped. For FlagNull,
// `{"is_secret":` takes 13 columns and the null ends at column 17. A repeated key is refused even
// when its first value is null. An empty or two-key object, or a bare number, for an enumeration
// gets only "expected value" here, while the buffered path below gives a typed message.
INSTANTIATE_TEST_SUITE_P(
    Records, ObservedFactsFailure,
    ::testing::Values(
        Failure{"Null", "null", "invalid type: null, expected struct SignedObservedFacts at line 1 column 4"},
        Failure{"Text", R"("x")", "invalid type: string \"x\", expected struct SignedObservedFacts at line 1 column 3"},
        Failure{"FlagNull", R"({"is_secret":null})", "invalid type: null, expected a boolean at line 1 column 17"},
        Failure{"TokensNull", R"({"argv_tokens":null})", "invalid type: null, expected a sequence at line 1 column 19"},
        Failure{"RowsNegative", R"({"row_count_estimate":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 24"},
        Failure{"RowsFraction", R"({"row_count_estimate":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 25"},
        Failure{"PathTwiceNullFirst", R"({"path":null,"path":"/a"})", "duplicate field `path` at line 1 column 19"},
        Failure{"Seventeen", all_defaults(",null"), "trailing characters at line 1 column 87"},
        Failure{"MethodLower", R"({"method":"get"})", std::string("unknown variant `get`, ") + kMethods + " at line 1 column 15"},
        Failure{"OriginCase", R"({"origin":"Proxy"})", std::string("unknown variant `Proxy`, ") + kOrigins + " at line 1 column 17"},
        Failure{"OriginBlank", R"({"origin":" proxy"})", std::string("unknown variant ` proxy`, ") + kOrigins + " at line 1 column 18"},
        Failure{"OriginEmpty", R"({"origin":""})", std::string("unknown variant ``, ") + kOrigins + " at line 1 column 12"},
        Failure{"ViaUnknownKeyAnyValue", R"({"observed_via":{"nfs_hook":[1]}})",
                std::string("unknown variant `nfs_hook`, ") + kVias + " at line 1 column 27"},
        Failure{"MethodTrue", R"({"method":{"DELETE":true}})", "invalid type: boolean `true`, expected unit at line 1 column 24"},
        Failure{"MethodEmptyMap", R"({"method":{"DELETE":{}}})", "invalid type: map, expected unit at line 1 column 20"},
        Failure{"OriginEmptyMap", R"({"origin":{}})", "expected value at line 1 column 12"},
        Failure{"OriginTwoKeys", R"({"origin":{"sdk":null,"proxy":null}})", "expected value at line 1 column 21"},
        Failure{"ViaNumber", R"({"observed_via":5})", "expected value at line 1 column 17"}),
    records_test::case_name);

// ---- The buffered-value path: the document is first read whole, then the record ----

struct Buffered {
    // Used only as the case name printed by case_name.
    const char* name;
    std::string input;
    std::string outcome;  // the record written compact, or the message (no position)
};

// This suite exercises the second reader, which converts an already parsed Value rather than
// streaming over the text.
class RecordsObservedFactsBuffered : public ::testing::TestWithParam<Buffered> {};

// The text is parsed whole first, and a parse failure stops the case, because only the step from
// Value to record is under test here.
TEST_P(RecordsObservedFactsBuffered, ReadsFromValue) {
    auto value = ozra::json::parse_text(GetParam().input);
    ASSERT_TRUE(value.has_value()) << value.error().text();
    auto facts = ozra::json::from_value<SignedObservedFacts>(*value);
    // One column compares either the compact written record or the error text, so success cases
    // and failure cases share one check.
    EXPECT_EQ(facts ? ozra::json::to_json(*facts) : facts.error().text(), GetParam().outcome);
}

// The Value path differs from streaming in four ways. A repeated key is merged instead of refused.
// Messages have no position. A seventeenth array element is reported as a length, not as trailing
// characters. A wrong-shaped enumeration gets a typed message naming "string or map" or "map with
// a single key".
INSTANTIATE_TEST_SUITE_P(
    Records, RecordsObservedFactsBuffered,
    ::testing::Values(
        Buffered{"Empty", "{}", "{}"},
        Buffered{"DefaultsSpelledOut", R"({"is_payment":false,"argv_tokens":[],"host":null,"method":null})", "{}"},
        Buffered{"EveryField", kFull, kFull},
        Buffered{"ArrayForm", R"([null,"/a",null,"GET"])", R"({"path":"/a","method":"GET"})"},
        Buffered{"Sixteen", all_defaults(), "{}"},
        // The later of two members won when the document was read.
        Buffered{"RepeatMerged", R"({"path":null,"path":"/a"})", R"({"path":"/a"})"},
        Buffered{"MethodObjectForm", R"({"method":{"DELETE":null}})", R"({"method":"DELETE"})"},
        Buffered{"Seventeen", all_defaults(",0"), "invalid length 17, expected fewer elements in array"},
        Buffered{"Null", "null", "invalid type: null, expected struct SignedObservedFacts"},
        Buffered{"FlagNull", R"({"is_secret":null})", "invalid type: null, expected a boolean"},
        Buffered{"TokensNull", R"({"argv_tokens":null})", "invalid type: null, expected a sequence"},
        Buffered{"RowsNegative", R"({"row_count_estimate":-1})", "invalid value: integer `-1`, expected u64"},
        Buffered{"MethodLower", R"({"method":"get"})", std::string("unknown variant `get`, ") + kMethods},
        Buffered{"OriginUnknownKey", R"({"origin":{"Proxy":1}})", std::string("unknown variant `Proxy`, ") + kOrigins},
        Buffered{"MethodTrue", R"({"method":{"DELETE":true}})", "invalid type: boolean `true`, expected unit"},
        Buffered{"MethodEmptyMap", R"({"method":{"DELETE":{}}})", "invalid type: map, expected unit"},
        Buffered{"OriginEmptyMap", R"({"origin":{}})", "invalid value: map, expected map with a single key"},
        Buffered{"OriginTwoKeys", R"({"origin":{"sdk":null,"proxy":null}})", "invalid value: map, expected map with a single key"},
        Buffered{"ViaNumber", R"({"observed_via":5})", "invalid type: integer `5`, expected string or map"},
        Buffered{"ViaArray", R"({"observed_via":["fs_hook"]})", "invalid type: sequence, expected string or map"},
        Buffered{"ViaTrue", R"({"observed_via":true})", "invalid type: boolean `true`, expected string or map"}),
    records_test::case_name);

// The spelled-out defaults and the bare object convert to the same Value, which is the empty
// object. Anything computed over that Value therefore cannot tell them apart.
TEST(RecordsObservedFacts, DefaultsNeverReachTheValueForHashing) {
    auto spelled = ozra::json::read_text<SignedObservedFacts>(
        R"({"is_payment":false,"argv_tokens":[],"host":null,"origin":null,"has_file_body":false})");
    auto bare = ozra::json::read_text<SignedObservedFacts>("{}");
    ASSERT_TRUE(spelled && bare);
    EXPECT_EQ(ozra::json::to_value(*spelled), ozra::json::to_value(*bare));
    EXPECT_EQ(ozra::json::to_value(*bare), ozra::json::Value(ozra::json::Object{}));
    // The pretty-printing helper is used here with 3 as its second argument, and even in that form
    // the all-default record prints as just {}.
    EXPECT_EQ(records_test::pretty(*bare, 3), "{}");
}

// The name matchers behind every reader, used alone where a text is mapped to a value.
TEST(RecordsObservedFacts, NameMatchersAreExact) {
    // The matchers return an expected value, not an exception. Their error carries the message
    // alone, with std::nullopt for the position. Trailing spaces and letter-case changes are
    // refused.
    EXPECT_EQ(ozra::json::from_wire_name<FactOrigin>("agent_protocol"), FactOrigin::AgentProtocol);
    EXPECT_EQ(ozra::json::from_wire_name<ObservedVia>("http_delete"), ObservedVia::HttpDelete);
    EXPECT_EQ(ozra::json::from_wire_name<HttpMethod>("OPTIONS"), HttpMethod::Options);
    EXPECT_EQ(ozra::json::from_wire_name<FactOrigin>("sdk "), std::unexpected(ozra::json::Error{
                                                                  std::string("unknown variant `sdk `, ") + kOrigins, std::nullopt}));
    EXPECT_EQ(ozra::json::from_wire_name<ObservedVia>("FS_HOOK").error().message,
              std::string("unknown variant `FS_HOOK`, ") + kVias);
    EXPECT_EQ(ozra::json::from_wire_name<HttpMethod>("Delete").error().message, std::string("unknown variant `Delete`, ") + kMethods);
}

// The optional enumerations read alone from a buffered value: null is none.
TEST(RecordsObservedFacts, OptionalEnumerationsFromValues) {
    // A default-constructed Value is null, and for an optional enumeration null reads as an empty
    // optional rather than as an error.
    auto none = ozra::json::from_value<std::optional<HttpMethod>>(ozra::json::Value());
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto via = ozra::json::from_value<std::optional<ObservedVia>>(ozra::json::Value("iac_tool"));
    ASSERT_TRUE(via.has_value());
    EXPECT_EQ(*via, std::optional<ObservedVia>{ObservedVia::IacTool});
    // Read straight from text, a null optional is also none. The record itself is the opposite:
    // reading "null" as SignedObservedFacts fails.
    auto direct = ozra::json::read_text<std::optional<FactOrigin>>("null");
    ASSERT_TRUE(direct.has_value());
    EXPECT_FALSE(direct->has_value());
}

}  // namespace
