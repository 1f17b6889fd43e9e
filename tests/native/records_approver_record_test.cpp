// The approver record and the multi-approval block: names, the optional SLA at the end
// of the array form, the u32 range, the decision's wire names, and the quorum lists.
#include <gtest/gtest.h>

#include <string>

#include "records/approver_record.hpp"
#include "records/multi_approval.hpp"
#include "records_test_support.hpp"

namespace {

using namespace ozra::records;
using records_test::Failure;
using records_test::RoundTrip;

// Both prefixes leave the object open, so cases finish them with "}" or with an sla_minutes
// member. kRejected plus "}" is exactly what the four-element array form is written back as.
const std::string kBase = R"({"decision":"approved","approver_identity":"a","reason":"","decided_at":"x")";
const std::string kRejected = R"({"decision":"rejected","approver_identity":"a","reason":"r","decided_at":"t")";

RECORDS_TABLES(ApproverRecord, ApproverRecord)

INSTANTIATE_TEST_SUITE_P(
    Records, ApproverRecordRoundTrip,
    ::testing::Values(
        // An empty reason and a decided_at that is no time are both carried as given.
        RoundTrip{"NoSla", kBase + "}", kBase + "}"},
        RoundTrip{"SlaNull", kBase + R"(,"sla_minutes":null})", kBase + "}"},
        RoundTrip{"SlaMax", kBase + R"(,"sla_minutes":4294967295})", kBase + R"(,"sla_minutes":4294967295})"},
        RoundTrip{"SlaZero", kBase + R"(,"sla_minutes":0})", kBase + R"(,"sla_minutes":0})"},
        RoundTrip{"ArrayFour", R"(["rejected","a","r","t"])", kRejected + "}"},
        RoundTrip{"ArrayFive", R"(["rejected","a","r","t",30])", kRejected + R"(,"sla_minutes":30})"},
        RoundTrip{"ArrayFiveNull", R"(["rejected","a","r","t",null])", kRejected + "}"},
        // A wire name spelt with an escape is matched after decoding.
        RoundTrip{"DecisionEscaped", R"(["\u0061pproved","a","","x"])", kBase + "}"},
        RoundTrip{"DecisionObjectForm",
                  R"({"decision":{"escalated":null},"approver_identity":"a","reason":"r","decided_at":"t"})",
                  R"({"decision":"escalated","approver_identity":"a","reason":"r","decided_at":"t"})"},
        RoundTrip{"UnknownKeysDropped",
                  R"({"extra":{"a":[1,{"b":null}]},"decided_at":"x","reason":"","extra":[],"approver_identity":"a","decision":"approved"})",
                  kBase + "}"},
        RoundTrip{"Escapes", R"(["approved","a\u0000\u001f\/\"\\","\u00e9\ud83d\ude00","\t"])",
                  "{\"decision\":\"approved\",\"approver_identity\":\"a\\u0000\\u001f/\\\"\\\\\",\"reason\":\"\xc3\xa9\xf0\x9f\x98\x80\",\"decided_at\":\"\\t\"}"}),
    records_test::case_name);

// Each column is the point where the reader stopped. In ThreeElements, ["rejected","a","r"] ends
// at column 20, its closing bracket. In SixElements, column 27 is where the sixth element begins.
// The array form accepts four or five elements even though the length message says 5. A trailing
// comma after the fourth element is its own error, but after a full fifth element any further
// character, even a comma, counts as trailing. The duplicate check fires even when the first
// sla_minutes was null. A null decision fails with "expected value", and {"approved":{}} fails
// because a unit variant only takes null.
INSTANTIATE_TEST_SUITE_P(
    Records, ApproverRecordFailure,
    ::testing::Values(
        Failure{"EmptyObject", "{}", "missing field `decision` at line 1 column 2"},
        Failure{"EmptyArray", "[]", "invalid length 0, expected struct ApproverRecord with 5 elements at line 1 column 2"},
        Failure{"MissingDecidedAt", R"({"decision":"approved","approver_identity":"a","reason":""})",
                "missing field `decided_at` at line 1 column 59"},
        Failure{"ThreeElements", R"(["rejected","a","r"])",
                "invalid length 3, expected struct ApproverRecord with 5 elements at line 1 column 20"},
        Failure{"SixElements", R"(["rejected","a","r","t",5,6])", "trailing characters at line 1 column 27"},
        Failure{"DecisionCapital", R"({"decision":"Approved"})",
                "unknown variant `Approved`, expected one of `approved`, `rejected`, `escalated` at line 1 column 22"},
        Failure{"DecisionUnitAsMap", R"({"decision":{"approved":{}}})", "invalid type: map, expected unit at line 1 column 24"},
        Failure{"DecisionNull", R"({"decision":null})", "expected value at line 1 column 13"},
        Failure{"SlaTooBig", kBase + R"(,"sla_minutes":4294967296})",
                "invalid value: integer `4294967296`, expected u32 at line 1 column 100"},
        Failure{"SlaNegative", kBase + R"(,"sla_minutes":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 92"},
        Failure{"SlaFraction", kBase + R"(,"sla_minutes":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 93"},
        Failure{"SlaText", kBase + R"(,"sla_minutes":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 93"},
        Failure{"SlaTwiceNullFirst", kBase + R"(,"sla_minutes":null,"sla_minutes":5})",
                "duplicate field `sla_minutes` at line 1 column 108"},
        Failure{"ReasonNull", R"({"decision":"approved","approver_identity":"a","reason":null})",
                "invalid type: null, expected a string at line 1 column 60"},
        Failure{"Null", "null", "invalid type: null, expected struct ApproverRecord at line 1 column 4"},
        Failure{"NotUtf8", "[\"approved\",\"\xff\",\"r\",\"t\"]", "invalid unicode code point at line 1 column 15"},
        Failure{"SecondValue", kBase + "} {}", "trailing characters at line 1 column 78"},
        // The unknown-name text shows the name decoded, not as escaped in the input.
        Failure{"DecisionEscapedCapital", R"({"decision":"\u0041pproved"})",
                "unknown variant `Approved`, expected one of `approved`, `rejected`, `escalated` at line 1 column 27"},
        // Separators of the array form: between elements, and after the last member.
        Failure{"ArrayNoComma", R"(["approved","a","r","t" 5])", "expected `,` or `]` at line 1 column 25"},
        Failure{"ArrayEndsAfterComma", R"(["approved","a","r","t",)", "EOF while parsing a value at line 1 column 24"},
        Failure{"ArrayEndsBeforeComma", R"(["approved","a","r","t")", "EOF while parsing a list at line 1 column 23"},
        Failure{"ArrayTrailingComma", R"(["approved","a","r","t",])", "trailing comma at line 1 column 25"},
        Failure{"ArrayFullThenComma", R"(["approved","a","r","t",5,)", "trailing characters at line 1 column 26"},
        Failure{"ArrayFullThenBlank", R"(["approved","a","r","t",5 6])", "trailing characters at line 1 column 27"},
        Failure{"ArrayFullUnclosed", R"(["approved","a","r","t",5)", "EOF while parsing a list at line 1 column 25"}),
    records_test::case_name);

// One member per line, D+1 units deep, the closing brace at D units; a quorum block puts
// one key per line and each record one level deeper.
TEST(RecordsApproverRecord, PrettyFormAtDepth) {
    // At depth 1 the indent unit is two spaces, so members sit at four spaces and the closing
    // brace at two. The opening brace carries no indent, as if it follows a key on the caller's
    // line.
    auto record = ozra::json::read_text<ApproverRecord>(kBase + R"(,"sla_minutes":30})");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(records_test::pretty(*record, 1),
              "{\n"
              "    \"decision\": \"approved\",\n"
              "    \"approver_identity\": \"a\",\n"
              "    \"reason\": \"\",\n"
              "    \"decided_at\": \"x\",\n"
              "    \"sla_minutes\": 30\n"
              "  }");

    // The three-element array form is threshold, roster, then approvers. In the pretty output, the
    // nested record's brace sits at four spaces and its members at six, one level deeper than the
    // lists' items.
    auto block = ozra::json::read_text<MultiApproval>(R"([2,["k1","k2"],[["rejected","k2","","t"]]])");
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(records_test::pretty(*block),
              "{\n"
              "  \"threshold\": 2,\n"
              "  \"roster\": [\n"
              "    \"k1\",\n"
              "    \"k2\"\n"
              "  ],\n"
              "  \"approvers\": [\n"
              "    {\n"
              "      \"decision\": \"rejected\",\n"
              "      \"approver_identity\": \"k2\",\n"
              "      \"reason\": \"\",\n"
              "      \"decided_at\": \"t\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // Empty lists are still written, each as [] on the same line as its key with no line break
    // inside.
    block->approvers.clear();
    block->roster.clear();
    EXPECT_EQ(records_test::pretty(*block), "{\n  \"threshold\": 2,\n  \"roster\": [],\n  \"approvers\": []\n}");
}

// Equality compares sla_minutes as an optional, so an absent SLA and an SLA of 0 are unequal. Only
// when both are 0 do the records compare equal again.
TEST(RecordsApproverRecord, EqualityCoversTheSla) {
    ApproverRecord a{ApproverDecision::Approved, "k", "r", "t", std::nullopt};
    ApproverRecord b = a;
    EXPECT_EQ(a, b);
    b.sla_minutes = 0;
    EXPECT_NE(a, b);
    a.sla_minutes = 0;
    EXPECT_EQ(a, b);
}

// ---- MultiApproval ----

RECORDS_TABLES(MultiApproval, MultiApproval)

INSTANTIATE_TEST_SUITE_P(
    Records, MultiApprovalRoundTrip,
    ::testing::Values(
        // The reader takes a zero threshold and empty lists; both lists are always written.
        RoundTrip{"QuorumBase", R"({"threshold":0,"roster":[],"approvers":[]})", R"({"threshold":0,"roster":[],"approvers":[]})"},
        RoundTrip{"ArrayForm", R"([2,["k1","k2"],[]])", R"({"threshold":2,"roster":["k1","k2"],"approvers":[]})"},
        RoundTrip{"WithRecords",
                  R"({"approvers":[["approved","k2","ok","t"],)" + kBase + R"(,"sla_minutes":5}],"roster":["k2","a"],"threshold":4294967295})",
                  R"({"threshold":4294967295,"roster":["k2","a"],"approvers":[{"decision":"approved","approver_identity":"k2","reason":"ok","decided_at":"t"},)" +
                      kBase + R"(,"sla_minutes":5}]})"}),
    records_test::case_name);

// The MultiApproval round trips above accept a zero threshold and empty lists. In these failures,
// FourElements stops at column 10, where the fourth element's bracket starts. ThresholdTwice stops
// at column 26, the end of the repeated key, before its value is read. A missing field is reported
// at the object's closing brace, for example column 31 in NoApprovers. A nested record's own
// missing field surfaces unchanged.
INSTANTIATE_TEST_SUITE_P(
    Records, MultiApprovalFailure,
    ::testing::Values(
        Failure{"NoApprovers", R"({"threshold":2,"roster":["k1"]})", "missing field `approvers` at line 1 column 31"},
        Failure{"NoThreshold", R"({"roster":[],"approvers":[]})", "missing field `threshold` at line 1 column 28"},
        Failure{"TwoElements", R"([2,["k1","k2"]])", "invalid length 2, expected struct MultiApproval with 3 elements at line 1 column 15"},
        Failure{"FourElements", R"([2,[],[],[]])", "trailing characters at line 1 column 10"},
        Failure{"NegativeThreshold", R"({"threshold":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 15"},
        Failure{"RosterText", R"({"threshold":1,"roster":"k1"})", "invalid type: string \"k1\", expected a sequence at line 1 column 28"},
        Failure{"RosterNumber", R"({"threshold":1,"roster":["k1",2]})", "invalid type: integer `2`, expected a string at line 1 column 31"},
        Failure{"ApproverBroken", R"({"threshold":1,"roster":[],"approvers":[{"decision":"approved"}]})",
                "missing field `approver_identity` at line 1 column 63"},
        Failure{"ThresholdTwice", R"({"threshold":1,"threshold":1})", "duplicate field `threshold` at line 1 column 26"},
        Failure{"Text", R"("k")", "invalid type: string \"k\", expected struct MultiApproval at line 1 column 3"}),
    records_test::case_name);

// With blanks around it, a bare null still parses as a success holding an empty optional, not as
// an error.
TEST(RecordsMultiApproval, NullMemberIsNone) {
    auto none = ozra::json::read_text<std::optional<MultiApproval>>(" null ");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

}  // namespace
