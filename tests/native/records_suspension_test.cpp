// The suspension block, its context reference and policy, and the approval terms with
// their escalation: names, the optional members (one of them between required ones), the
// enumerations' wire names, and the indented layout of the whole block.
#include <gtest/gtest.h>

#include <string>

#include "records/approval_terms.hpp"
#include "records/suspension.hpp"
#include "records_test_support.hpp"

namespace {

using namespace ozra::records;
using records_test::Failure;
using records_test::RoundTrip;

// Approval terms with no escalation member and an empty key list. The members stand in the order
// the writer puts them, so the same text serves as input and as the expected written form; it is
// 94 characters long.
const std::string kTerms = R"({"sla":"2d","expires_at":"2026-06-01T00:00:00Z","on_timeout":"escalate","approver_pubkeys":[]})";
// A context reference in compact written form, 44 characters long.
const std::string kRef = R"({"scheme":"customer","key":"s1","hash":"h1"})";
// A policy in compact written form, 62 characters long.
const std::string kPolicy = R"({"policy_id":"local","policy_hash":"h2","rule":"Payment gate"})";
// A block without a tool binding. An absent binding writes no member at all, so policy follows
// context_ref directly.
const std::string kBlock =
    R"({"resume_token_hash":"t","context_ref":)" + kRef + R"(,"policy":)" + kPolicy + R"(,"approval":)" + kTerms + "}";

// Declares the SuspensionRoundTrip and SuspensionFailure suites. In the round trips, members come
// in any order, a null binding reads as absent, and an unknown "x" is skipped with its nested
// value. An empty-string binding is kept and written between context_ref and policy. The array
// form takes members by position, with null for the binding and the scheme in object form.
RECORDS_TABLES(Suspension, Suspension)

INSTANTIATE_TEST_SUITE_P(
    Records, SuspensionRoundTrip,
    ::testing::Values(
        RoundTrip{"NoToolBinding", kBlock, kBlock},
        RoundTrip{"ToolBindingNull",
                  R"({"approval":)" + kTerms + R"(,"policy":)" + kPolicy + R"(,"tool_binding_hash":null,"context_ref":)" + kRef +
                      R"(,"resume_token_hash":"t","x":[1,{"y":null}]})",
                  kBlock},
        RoundTrip{"ToolBinding",
                  R"({"resume_token_hash":"T","context_ref":)" + kRef + R"(,"tool_binding_hash":"","policy":)" + kPolicy +
                      R"(,"approval":)" + kTerms + "}",
                  R"({"resume_token_hash":"T","context_ref":)" + kRef + R"(,"tool_binding_hash":"","policy":)" + kPolicy +
                      R"(,"approval":)" + kTerms + "}"},
        RoundTrip{"ArrayForms",
                  R"(["t",[{"langgraph":null},"s1","h1"],null,["local","h2","Payment gate"],["2d","2026-06-01T00:00:00Z","escalate",[]]])",
                  R"({"resume_token_hash":"t","context_ref":{"scheme":"langgraph","key":"s1","hash":"h1"},"policy":)" + kPolicy +
                      R"(,"approval":)" + kTerms + "}"}),
    records_test::case_name);

// A missing member is reported at the object's closing brace, naming the first one absent in
// member order. In OnlyApproval, 12 characters of {"approval": plus 94 of the terms put the brace
// at column 107. An error inside a member ends the read there, so ContextRefNull names no missing
// member. In ArraySix, 5 + 44 + 6 + 62 + 1 + 94 + 1 characters put the sixth element at column
// 214, where it is reported as trailing characters.
INSTANTIATE_TEST_SUITE_P(
    Records, SuspensionFailure,
    ::testing::Values(
        Failure{"Number", "5", "invalid type: integer `5`, expected struct Suspension at line 1 column 1"},
        Failure{"OnlyApproval", R"({"approval":)" + kTerms + "}", "missing field `resume_token_hash` at line 1 column 107"},
        Failure{"NoPolicyNoApproval", R"({"resume_token_hash":"t","context_ref":)" + kRef + "}",
                "missing field `policy` at line 1 column 84"},
        Failure{"BindingTwice", R"({"tool_binding_hash":null,"tool_binding_hash":"b"})",
                "duplicate field `tool_binding_hash` at line 1 column 45"},
        // The optional binding stands between required members: two elements report the
        // policy's place, and the third element is always the binding.
        Failure{"ArrayOne", R"(["t"])", "invalid length 1, expected struct Suspension with 5 elements at line 1 column 5"},
        Failure{"ArrayTwo", R"(["t",)" + kRef + "]", "invalid length 3, expected struct Suspension with 5 elements at line 1 column 50"},
        Failure{"ArrayFour", R"(["t",)" + kRef + "," + kPolicy + "," + kTerms + "]",
                "invalid type: map, expected a string at line 1 column 50"},
        Failure{"ArraySix", R"(["t",)" + kRef + ",null," + kPolicy + "," + kTerms + ",1]", "trailing characters at line 1 column 214"},
        Failure{"ContextRefNull", R"({"context_ref":null})", "invalid type: null, expected struct ContextRef at line 1 column 19"},
        Failure{"ContextRefShort", R"({"context_ref":["none","k"]})",
                "invalid length 2, expected struct ContextRef with 3 elements at line 1 column 27"},
        Failure{"ContextRefNoHash", R"({"context_ref":{"scheme":"none","key":"k"}})", "missing field `hash` at line 1 column 42"},
        Failure{"SchemeCapital", R"({"context_ref":{"scheme":"None"}})",
                "unknown variant `None`, expected one of `customer`, `langgraph`, `none` at line 1 column 31"},
        Failure{"PolicyNoRule", R"({"policy":{"policy_id":"local","policy_hash":"h"}})", "missing field `rule` at line 1 column 49"},
        Failure{"PolicyShort", R"({"policy":["local","h"]})",
                "invalid length 2, expected struct SuspensionPolicy with 3 elements at line 1 column 23"},
        Failure{"PolicyText", R"({"policy":"local"})", "invalid type: string \"local\", expected struct SuspensionPolicy at line 1 column 17"}),
    records_test::case_name);

// The member of a content: null is no block, a misspelt literal is refused.
TEST(RecordsSuspension, OptionalMember) {
    // Leading whitespace is allowed, and null reads as a successful result holding an empty
    // optional, not as a failure.
    auto none = ozra::json::read_text<std::optional<Suspension>>(" null");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    // The read stops at the space after "nul", column 4, because the letters do not complete the
    // literal.
    auto misspelt = ozra::json::read_text<std::optional<Suspension>>("nul ");
    ASSERT_FALSE(misspelt.has_value());
    EXPECT_EQ(misspelt.error().text(), "expected ident at line 1 column 4");
}

// The block as the indented session cursor holds it, one level inside the content.
TEST(RecordsSuspension, PrettyGolden) {
    // Every optional member is filled, including the binding "b" and an escalation whose target
    // list is empty, so the golden text shows where each one is written.
    Suspension s{"t",
                 ContextRef{ContextScheme::None, "s1", "h1"},
                 "b",
                 SuspensionPolicy{"local", "h2", "Delete gate"},
                 ApprovalTerms{"2d", "2026-06-01T00:00:00Z", OnTimeout::AutoApprove, {"k1", "k2"}, Escalation{"1h", {}}}};
    // At depth 1 the members sit four spaces in and the closing brace two spaces in. The opening
    // brace gets none because the caller has already placed it. A filled array puts one element
    // per line, while the empty "to" list stays as [].
    EXPECT_EQ(records_test::pretty(s, 1),
              "{\n"
              "    \"resume_token_hash\": \"t\",\n"
              "    \"context_ref\": {\n"
              "      \"scheme\": \"none\",\n"
              "      \"key\": \"s1\",\n"
              "      \"hash\": \"h1\"\n"
              "    },\n"
              "    \"tool_binding_hash\": \"b\",\n"
              "    \"policy\": {\n"
              "      \"policy_id\": \"local\",\n"
              "      \"policy_hash\": \"h2\",\n"
              "      \"rule\": \"Delete gate\"\n"
              "    },\n"
              "    \"approval\": {\n"
              "      \"sla\": \"2d\",\n"
              "      \"expires_at\": \"2026-06-01T00:00:00Z\",\n"
              "      \"on_timeout\": \"auto_approve\",\n"
              "      \"approver_pubkeys\": [\n"
              "        \"k1\",\n"
              "        \"k2\"\n"
              "      ],\n"
              "      \"escalation\": {\n"
              "        \"after\": \"1h\",\n"
              "        \"to\": []\n"
              "      }\n"
              "    }\n"
              "  }");
}

// ---- ApprovalTerms ----

RECORDS_TABLES(ApprovalTerms, ApprovalTerms)

const std::string kDeny = R"({"sla":"2d","expires_at":"2026-06-01T00:00:00Z","on_timeout":"deny","approver_pubkeys":[]})";

// Here the optional member is last, so a four-element array is accepted with escalation absent.
// on_timeout also reads in object form, a null escalation reads as absent and is not written back,
// and "z" is skipped. sla and expires_at accept any text.
INSTANTIATE_TEST_SUITE_P(
    Records, ApprovalTermsRoundTrip,
    ::testing::Values(
        RoundTrip{"NoEscalation", kDeny, kDeny},
        RoundTrip{"EscalationNull",
                  R"({"escalation":null,"approver_pubkeys":[],"on_timeout":{"deny":null},"expires_at":"2026-06-01T00:00:00Z","sla":"2d","z":{}})",
                  kDeny},
        RoundTrip{"ArrayFour", R"(["2d","2026-06-01T00:00:00Z","deny",[]])", kDeny},
        RoundTrip{"AutoApproveObjectForm",
                  R"(["any text","soon",{"auto_approve":null},["k"],["after lunch",["ops","sec"]]])",
                  R"({"sla":"any text","expires_at":"soon","on_timeout":"auto_approve","approver_pubkeys":["k"],"escalation":{"after":"after lunch","to":["ops","sec"]}})"}),
    records_test::case_name);

// A duplicate is refused even when the first copy is null, and it is reported at the end of the
// second key. In EscalationTwice, 19 characters through the comma put the second "escalation" at
// columns 20 to 31. Empty key lists must still be present, and variant names are matched with
// their case.
INSTANTIATE_TEST_SUITE_P(
    Records, ApprovalTermsFailure,
    ::testing::Values(
        Failure{"NoPubkeys", R"({"sla":"2d","expires_at":"e","on_timeout":"deny"})", "missing field `approver_pubkeys` at line 1 column 49"},
        Failure{"NoSlaNoOnTimeout", R"({"expires_at":"e","approver_pubkeys":[]})", "missing field `sla` at line 1 column 40"},
        Failure{"ArrayThree", R"(["2d","e","deny"])", "invalid length 3, expected struct ApprovalTerms with 5 elements at line 1 column 17"},
        Failure{"EscalationTwice", R"({"escalation":null,"escalation":{"after":"a","to":[]}})",
                "duplicate field `escalation` at line 1 column 31"},
        Failure{"OnTimeoutCapital", R"({"on_timeout":"Deny"})",
                "unknown variant `Deny`, expected one of `deny`, `escalate`, `auto_approve` at line 1 column 20"},
        Failure{"OnTimeoutNull", R"({"on_timeout":null})", "expected value at line 1 column 15"},
        Failure{"Null", "null", "invalid type: null, expected struct ApprovalTerms at line 1 column 4"},
        Failure{"EscalationNoTo", R"({"escalation":{"after":"1h"}})", "missing field `to` at line 1 column 28"},
        Failure{"EscalationShort", R"({"escalation":["1h"]})",
                "invalid length 1, expected struct Escalation with 2 elements at line 1 column 20"},
        Failure{"PubkeyNumber", R"({"approver_pubkeys":[1]})", "invalid type: integer `1`, expected a string at line 1 column 22"}),
    records_test::case_name);

// The value for hashing follows the written form. An empty key list stays as an empty array, while
// an absent escalation leaves no member at all rather than a null one.
TEST(RecordsApprovalTerms, ValueForHashingKeepsEmptyPubkeysDropsNoEscalation) {
    ApprovalTerms t{"2d", "e", OnTimeout::Deny, {}, std::nullopt};
    ozra::json::Value v = ozra::json::to_value(t);
    ASSERT_TRUE(v.is_object());
    ASSERT_NE(v.as_object().find("approver_pubkeys"), nullptr);
    EXPECT_TRUE(v.as_object().find("approver_pubkeys")->as_array().empty());
    EXPECT_EQ(v.as_object().find("escalation"), nullptr);
}

}  // namespace
