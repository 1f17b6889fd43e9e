// The guardrail record, its findings, their three enumerations and the surface whose
// argument variant carries a path.
#include <gtest/gtest.h>

#include <string>

#include "records/guardrail.hpp"
#include "records_test_support.hpp"

namespace {

using namespace ozra::records;
using records_test::Failure;
using records_test::RoundTrip;

// A finding whose surface is the argument variant in object form with its path. It is written back
// unchanged inside a record.
const std::string kFinding =
    R"({"category":"jailbreak","surface":{"argument":{"path":"query"}},"pattern_id":"you_are_now","severity":"suspicious"})";

// The surface text always starts at column 55 of the result, because the prefix before it is 54
// characters long. Failure columns below are that offset plus the position inside the surface. For
// example, SurfaceNoKey's "{}" fails at 56, on its closing brace.
std::string with_surface(const std::string& surface) {
    return R"({"findings":[{"category":"prompt_injection","surface":)" + surface +
           R"(,"pattern_id":"p","severity":"malicious"}],"decision":"block"})";
}

// The GuardrailRecord suites come from this line. In the round trips, a unit surface given in
// object form with a null value is written back as a plain string. The argument's one-element
// array form ["q"] becomes {"path":"q"}. Extra keys at every level are dropped, and an empty path
// is kept.
RECORDS_TABLES(GuardrailRecord, GuardrailRecord)

INSTANTIATE_TEST_SUITE_P(
    Records, GuardrailRecordRoundTrip,
    ::testing::Values(
        RoundTrip{"EmptyBlock", R"({"findings":[],"decision":"block"})", R"({"findings":[],"decision":"block"})"},
        RoundTrip{"ArgumentFinding", R"({"findings":[)" + kFinding + R"(],"decision":"require_approval"})",
                  R"({"findings":[)" + kFinding + R"(],"decision":"require_approval"})"},
        RoundTrip{"ArrayForms", R"([[["tool_poisoning","tool_description","","malicious"]],"block"])",
                  R"({"findings":[{"category":"tool_poisoning","surface":"tool_description","pattern_id":"","severity":"malicious"}],"decision":"block"})"},
        RoundTrip{"UnitSurfaceAsObject", with_surface(R"({"tool_result":null})"), with_surface(R"("tool_result")")},
        // Other keys, in the record, a finding and the argument's object, are skipped.
        RoundTrip{"ArgumentExtraKey",
                  R"({"x":1,"decision":"block","findings":[{"severity":"malicious","y":[{}],"pattern_id":"p","surface":{"argument":{"path":"q","x":1}},"category":"prompt_injection"}]})",
                  with_surface(R"({"argument":{"path":"q"}})")},
        RoundTrip{"ArgumentArrayForm", with_surface(R"({"argument":["q"]})"), with_surface(R"({"argument":{"path":"q"}})")},
        RoundTrip{"EmptyPath", with_surface(R"({"argument":{"path":""}})"), with_surface(R"({"argument":{"path":""}})")}),
    records_test::case_name);

// The argument variant given as the string "argument" fails at column 64, its closing quote (55
// plus 10 characters, less one). A unit variant in object form only takes null, so
// {"tool_result":0} fails. An object surface must have exactly one key: none and two both fail
// with "expected value". Enumerations given as a number, a boolean or an array fail the same way
// rather than with a type error. Missing fields are reported at the closing brace, for example
// column 20 in OnlyDecision. Variant names are matched exactly, so a camel-cased name or a leading
// blank is rejected as an unknown variant.
INSTANTIATE_TEST_SUITE_P(
    Records, GuardrailRecordFailure,
    ::testing::Values(
        Failure{"Empty", "{}", "missing field `findings` at line 1 column 2"},
        Failure{"OnlyDecision", R"({"decision":"block"})", "missing field `findings` at line 1 column 20"},
        Failure{"OnlyFindings", R"({"findings":[]})", "missing field `decision` at line 1 column 15"},
        Failure{"FindingsNull", R"({"findings":null})", "invalid type: null, expected a sequence at line 1 column 16"},
        Failure{"FindingsMap", R"({"findings":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
        Failure{"FindingsTwice", R"({"findings":[],"findings":[]})", "duplicate field `findings` at line 1 column 25"},
        Failure{"ArrayOne", "[[]]", "invalid length 1, expected struct GuardrailRecord with 2 elements at line 1 column 4"},
        Failure{"ArrayThree", R"([[],"block",1])", "trailing characters at line 1 column 13"},
        Failure{"DecisionUnknown", R"({"findings":[],"decision":"deny"})",
                "unknown variant `deny`, expected `block` or `require_approval` at line 1 column 32"},
        Failure{"Text", R"("block")", "invalid type: string \"block\", expected struct GuardrailRecord at line 1 column 7"},
        Failure{"FindingNoSeverity", R"({"findings":[{"category":"jailbreak","surface":"tool_result","pattern_id":"p"}]})",
                "missing field `severity` at line 1 column 78"},
        Failure{"FindingShort", R"({"findings":[["jailbreak","tool_result","p"]]})",
                "invalid length 3, expected struct GuardrailFindingRecord with 4 elements at line 1 column 44"},
        Failure{"FindingFive", R"({"findings":[["jailbreak","tool_result","p","malicious",1]]})",
                "trailing characters at line 1 column 57"},
        Failure{"FindingPatternNumber", R"({"findings":[{"category":"jailbreak","surface":"tool_result","pattern_id":5}]})",
                "invalid type: integer `5`, expected a string at line 1 column 75"},
        Failure{"FindingNull", R"({"findings":[null]})", "invalid type: null, expected struct GuardrailFindingRecord at line 1 column 17"},
        Failure{"CategoryCamel", R"({"findings":[{"category":"PromptInjection"}]})",
                "unknown variant `PromptInjection`, expected one of `prompt_injection`, `jailbreak`, `tool_poisoning` at line 1 column 42"},
        Failure{"SeverityBlank", R"({"findings":[{"severity":" malicious"}]})",
                "unknown variant ` malicious`, expected `suspicious` or `malicious` at line 1 column 37"},
        Failure{"CategoryNumber", R"({"findings":[{"category":1}]})", "expected value at line 1 column 26"},
        // The argument variant never comes as a plain string.
        Failure{"ArgumentString", with_surface(R"("argument")"), "invalid type: unit variant, expected struct variant at line 1 column 64"},
        Failure{"ArgumentEmptyArray", with_surface(R"({"argument":[]})"),
                "invalid length 0, expected struct variant GuardrailSurface::Argument with 1 element at line 1 column 68"},
        Failure{"ArgumentTwoElements", with_surface(R"({"argument":["q","r"]})"), "trailing characters at line 1 column 72"},
        Failure{"ArgumentNull", with_surface(R"({"argument":null})"),
                "invalid type: null, expected struct variant GuardrailSurface::Argument at line 1 column 70"},
        Failure{"ArgumentNoPath", with_surface(R"({"argument":{"x":"q"}})"), "missing field `path` at line 1 column 75"},
        Failure{"ArgumentPathTwice", with_surface(R"({"argument":{"path":"q","path":"r"}})"),
                "duplicate field `path` at line 1 column 84"},
        Failure{"ArgumentPathNumber", with_surface(R"({"argument":{"path":1}})"),
                "invalid type: integer `1`, expected a string at line 1 column 75"},
        Failure{"UnitWithValue", with_surface(R"({"tool_result":0})"), "invalid type: integer `0`, expected unit at line 1 column 70"},
        Failure{"SurfaceUnknown", with_surface(R"("Tool_Result")"),
                "unknown variant `Tool_Result`, expected one of `tool_description`, `tool_result`, `argument` at line 1 column 67"},
        Failure{"SurfaceUnknownKey", with_surface(R"({"tool_output":5})"),
                "unknown variant `tool_output`, expected one of `tool_description`, `tool_result`, `argument` at line 1 column 68"},
        Failure{"SurfaceTwoKeys", with_surface(R"({"tool_result":null,"argument":{"path":"q"}})"), "expected value at line 1 column 73"},
        Failure{"SurfaceNoKey", with_surface("{}"), "expected value at line 1 column 56"},
        Failure{"SurfaceArray", with_surface(R"(["tool_result"])"), "expected value at line 1 column 55"},
        Failure{"SurfaceBoolean", with_surface("true"), "expected value at line 1 column 55"}),
    records_test::case_name);

// read_bytes behaves like read_text here: null for an optional record parses as a success holding
// no value.
TEST(RecordsGuardrail, OptionalMemberNullIsNone) {
    auto none = ozra::json::read_bytes<std::optional<GuardrailRecord>>("null");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

}  // namespace
