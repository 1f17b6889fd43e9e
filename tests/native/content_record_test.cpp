// Reading and writing ActionContent: golden texts, both layouts, the hash-input value,
// the array form, positions, the parsed-value path of ActionDetail, deep copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_fixtures.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "records/action_content.hpp"

namespace {

using content_fixtures::kFull;
using content_fixtures::kMinimal;
using ozra::json::Input;
using ozra::records::ActionContent;
using ozra::records::ActionDetail;

// Parses with read_document in the given mode. On failure it records a non-fatal failure with the
// parser's text and returns a default content.
ActionContent read(const std::string& text, Input mode = Input::Bytes) {
    auto c = ozra::json::read_document<ActionContent>(text, mode);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().text());
    return c ? *c : ActionContent{};
}

// Expects the parse to fail and returns the full message, position included; if the parse
// succeeds, the failure is recorded and an empty string comes back.
std::string read_error(const std::string& text, Input mode = Input::Bytes) {
    auto c = ozra::json::read_document<ActionContent>(text, mode);
    EXPECT_FALSE(c.has_value()) << text;
    return c ? std::string() : c.error().text();
}

std::string compact(const ActionContent& c) { return ozra::json::to_json(c); }

// depth sets the starting indent level, as when the content is written inside an enclosing
// document.
std::string pretty(const ActionContent& c, std::size_t depth = 0) {
    std::string out;
    ozra::json::write_pretty(out, c, depth);
    return out;
}

// The text with the whitespace outside strings removed.
std::string squeeze(const std::string& text) {
    std::string out;
    bool in_string = false;
    // Only blanks and newlines are removed outside strings, and every byte inside a string is
    // kept; the check against kFull shows this is enough for the indented writer's output.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (in_string) {
            out += ch;
            // A backslash and the byte after it are copied together, so an escaped quote such as
            // \" does not end the string.
            if (ch == '\\') out += text[++i];
            else if (ch == '"') in_string = false;
        } else if (ch == '"') {
            in_string = true;
            out += ch;
        } else if (ch != ' ' && ch != '\n') {
            out += ch;
        }
    }
    return out;
}

// Two blanks per level, one blank after each colon, empty containers on one line and no newline
// after the final brace.
const char* kMinimalPretty =
    "{\n"
    "  \"action_version\": \"\",\n"
    "  \"captured_at\": \"\",\n"
    "  \"agent_identity\": \"\",\n"
    "  \"action\": {\n"
    "    \"verb\": \"llm_call\",\n"
    "    \"tool_name\": \"\",\n"
    "    \"workflow\": \"\",\n"
    "    \"account\": \"\",\n"
    "    \"fields\": {}\n"
    "  },\n"
    "  \"policy\": {\n"
    "    \"rule_id\": \"\",\n"
    "    \"rule_display\": \"\",\n"
    "    \"matched_conditions\": [],\n"
    "    \"decision_path\": \"allow\"\n"
    "  },\n"
    "  \"trust_level\": \"L0\",\n"
    "  \"action_hash\": \"\"\n"
    "}";

TEST(ContentRecord, GoldenTextsOfTheMinimalContent) {
    const ActionContent c = read(kMinimal);
    EXPECT_EQ(compact(c), kMinimal);
    EXPECT_EQ(pretty(c), kMinimalPretty);
}

TEST(ContentRecord, CompactWriterReproducesTheFullContentByteForByte) {
    const ActionContent c = read(kFull);
    EXPECT_EQ(compact(c), kFull);
    // Squeezing the indented form gives kFull too, so the two layouts differ only in whitespace
    // outside strings.
    EXPECT_EQ(squeeze(pretty(c)), kFull);
}

TEST(ContentRecord, IndentedLayoutDetails) {
    const std::string text = pretty(read(kFull));
    // A nested object opens on the line of its key; empty containers stay on one line.
    EXPECT_NE(text.find("\n        \"surface\": {\n          \"argument\": {\n            \"path\": \"\"\n"
                        "          }\n        },\n"),
              std::string::npos);
    // This time_anchor is the empty object inside fields, written as {} on one line.
    EXPECT_NE(text.find("\n      \"time_anchor\": {},\n"), std::string::npos);
    // These are the last two elements of fields.a, [] and {}, each on one line at eight blanks,
    // four levels down.
    EXPECT_NE(text.find("\n        [],\n        {}\n      ],\n"), std::string::npos);
    EXPECT_EQ(text.find(" \n"), std::string::npos);  // no trailing blanks
    EXPECT_EQ(text.back(), '}');
}

TEST(ContentRecord, CursorDepthIndentsMembersBySixBlanks) {
    const std::string text = pretty(read(kMinimal), 2);
    // At depth 2 members sit at six blanks, one level below the start, and the closing brace sits
    // at four. The first 27 characters are the brace, a newline, six blanks and the key up to the
    // value's opening quote.
    EXPECT_EQ(text.substr(0, 27), "{\n      \"action_version\": \"");
    EXPECT_EQ(text.substr(text.size() - 8), "\"\"\n    }");
}

TEST(ContentRecord, ReadWriteRoundTripsInBothLayouts) {
    for (const std::string& text : {kMinimal, kFull}) {
        const ActionContent c = read(text);
        // Compact, indented and depth-2 indented output each read back to an equal content, and
        // the depth-2 text is read in Text mode.
        EXPECT_EQ(read(compact(c)), c);
        EXPECT_EQ(read(pretty(c)), c);
        EXPECT_EQ(read(pretty(c, 2), Input::Text), c);
    }
}

TEST(ContentRecord, HashValueIsTheWrittenDocument) {
    for (const std::string& text : {kMinimal, kFull}) {
        const ActionContent c = read(text);
        // The value from action_content_to_value keeps declaration order and the top-level
        // action_hash, so writing it gives exactly the typed writer's output in both layouts.
        const ozra::json::Value v = ozra::records::action_content_to_value(c);
        std::string written;
        ozra::json::write_value(written, v);
        EXPECT_EQ(written, compact(c));
        std::string indented;
        ozra::json::write_value_pretty(indented, v, 1);
        EXPECT_EQ(indented, pretty(c, 1));
    }
}

TEST(ContentRecord, HashValueKeepsNumberKinds) {
    const ozra::json::Value v = ozra::records::action_content_to_value(read(kFull));
    const auto& top = v.as_object();
    // The value keeps seq as a u64 and big as 9007199254740993; the rounding to doubles appears in
    // the canonical bytes instead.
    EXPECT_EQ(top.find("seq")->as_u64(), 18446744073709551615ULL);
    const auto& fields = top.find("action")->as_object().find("fields")->as_object();
    const auto& a = fields.find("a")->as_array();
    // -5 is kept as I64 and 1.0 as F64, so integers and doubles of equal value stay apart.
    EXPECT_EQ(a[3].kind(), ozra::json::Value::Kind::I64);
    EXPECT_EQ(a[7].kind(), ozra::json::Value::Kind::F64);  // 1.0 stays a double
    EXPECT_EQ(fields.find("big")->as_u64(), 9007199254740993ULL);
}

TEST(ContentRecord, MinimalHashValueHasExactlyTheRequiredKeys) {
    const ozra::json::Value v = ozra::records::action_content_to_value(read(kMinimal));
    std::vector<std::string> keys;
    for (const auto& m : v.as_object()) keys.push_back(m.key);
    // Absent optionals are left out of the value, not stored as null, and the required keys follow
    // declaration order.
    EXPECT_EQ(keys, (std::vector<std::string>{"action_version", "captured_at", "agent_identity", "action", "policy",
                                              "trust_level", "action_hash"}));
}

TEST(ContentRecord, NullOptionalsMemberOrderAndLayoutDoNotMatter) {
    const ActionContent want = read(kMinimal);
    // Every optional member is given as null, members come in reverse order, and CR, LF and tab
    // surround members and follow the document. The result still equals the minimal content and
    // writes back as kMinimal.
    const std::string nulls =
        R"({"action_hash":"","trust_level":"L0","approver_decision":null,"multi_approval":null,"redaction":null,)"
        R"("guardrail":null,"session_id":null,"seq":null,"prev_receipt_hash":null,"kind":null,"suspension":null,)"
        R"("key_rotation":null,"nonce":null,"time_anchor":null,"anchor_policy":null,"attestation":null,)"
        R"("metrics":null,"policy":{"decision_path":"allow","matched_conditions":[],"rule_display":"","rule_id":""},)"
        R"("action":{"fields":{},"account":"","workflow":"","tool_name":"","verb":"llm_call","domain":null,)"
        R"("action":null,"ert":null,"mandate":null,"target_host":null,"result_hash":null,"error":null},)"
        "\r\n\t\"agent_identity\" : \"\" , \"captured_at\":\"\",\"action_version\":\"\"} \r\n\t";
    const ActionContent c = read(nulls);
    EXPECT_EQ(c, want);
    EXPECT_EQ(compact(c), kMinimal);
}

TEST(ContentRecord, ArrayForm) {
    // The array form lists members in declaration order. That is 11 elements up to action_hash,
    // with four null optionals between policy and trust_level, and the inner action array has its
    // own ten elements up to fields.
    const std::string front =
        R"(["","","",["llm_call",null,null,null,null,"",null,"","",{}],["","",[],"allow"],null,null,null,null,)"
        R"("L0","")";
    // The 11 trailing optionals may be left off or given as null, 22 elements in all, and any that
    // are given land in place, so "s" and 7 become session_id and seq.
    EXPECT_EQ(read(front + "]"), read(kMinimal));
    EXPECT_EQ(read(front + ",null,null,null,null,null,null,null,null,null,null,null]"), read(kMinimal));
    EXPECT_EQ(read(front + R"(,"s",7])").seq, 7U);
    const std::string full23 = front + ",null,null,null,null,null,null,null,null,null,null,null,null]";
    // At the first byte of the 23rd element.
    EXPECT_EQ(read_error(full23), "trailing characters at line 1 column " + std::to_string(full23.size() - 4));
    // A trailing comma is reported at the closing bracket, column front.size() + 2.
    EXPECT_EQ(read_error(front + ",]"), "trailing comma at line 1 column " + std::to_string(front.size() + 2));
    const std::string five = R"(["","","",["llm_call",null,null,null,null,"",null,"","",{}],["","",[],"allow"]])";
    // Five elements given yield length 9 in the message, the five plus the four optional elements
    // before trust_level. The ActionDetail case below likewise reports 5 for its single verb, one
    // plus the four optionals before tool_name.
    EXPECT_EQ(read_error(five), "invalid length 9, expected struct ActionContent with 22 elements at line 1 column " +
                                    std::to_string(five.size()));
    EXPECT_EQ(read_error("[]"), "invalid length 0, expected struct ActionContent with 22 elements at line 1 column 2");
    // An empty object fails on its first required member.
    EXPECT_EQ(read_error("{}"), "missing field `action_version` at line 1 column 2");
    // An ActionDetail array with its verb only.
    EXPECT_EQ(read_error(R"(["","","",["payment"]])"),
              "invalid length 5, expected struct ActionDetail with 12 elements at line 1 column 21");
}

TEST(ContentRecord, OptionalListsAndFlagsAreLeftOutWhenEmpty) {
    // Optional members go in just before kMinimal's closing brace. Then the 12 characters
    // "fields":{}} that end the action object are replaced to add an ert.
    std::string text = kMinimal;
    text.insert(text.size() - 1,
                R"(,"attestation":{"kind":"k","evidence":"e","bound_field":"b","collateral":[]},)"
                R"("multi_approval":{"threshold":0,"roster":[],"approvers":[]})");
    text.replace(text.find(R"("fields":{}})"), 12,
                 R"("fields":{},"ert":{"observed_facts":{"argv_tokens":[],"is_payment":false},"resource_class":"",)"
                 R"("effect":"observe","egress":"local","observability":"blind","taxonomy_hash":""}})");
    const std::string out = compact(read(text));
    // Empty optional lists such as collateral and argv_tokens, and the false is_payment flag, are
    // left out. The roster and approvers lists of multi_approval and its zero threshold are still
    // written.
    EXPECT_NE(out.find(R"("attestation":{"kind":"k","evidence":"e","bound_field":"b"})"), std::string::npos);
    EXPECT_NE(out.find(R"("multi_approval":{"threshold":0,"roster":[],"approvers":[]})"), std::string::npos);
    EXPECT_NE(out.find(R"("ert":{"observed_facts":{},"resource_class":"")"), std::string::npos);
}

TEST(ContentRecord, InputEndingInsideNull) {
    // The input ends in the middle of null, so the error points at its last byte.
    const std::string text = kMinimal.substr(0, kMinimal.size() - 1) + ",\"kind\":nul";
    EXPECT_EQ(read_error(text), "EOF while parsing a value at line 1 column " + std::to_string(text.size()));
}

TEST(ContentRecord, TextInputSkipsTheUtf8Check) {
    std::string text = kMinimal;
    text.insert(text.size() - 1, ",\"nonce\":\"\xFF\"");
    // Bytes mode rejects the lone 0xFF byte in a string; Text mode keeps it as it is.
    EXPECT_EQ(read_error(text, Input::Bytes).substr(0, 26), "invalid unicode code point");
    EXPECT_EQ(read(text, Input::Text).nonce, std::string("\xFF"));
}

TEST(ContentRecord, CloneIsIndependent) {
    const ActionContent source = read(kFull);
    ActionContent copy = ozra::records::clone_action_content(source);
    EXPECT_EQ(copy, source);
    copy.multi_approval->approvers.clear();
    // Element 11 of fields.a is an object. Editing it and the approvers list on the copy leaves
    // the source still writing kFull.
    copy.action.fields.find("a")->as_array()[11].as_object().insert("x", "changed");
    EXPECT_EQ(source.multi_approval->approvers.size(), 2U);
    EXPECT_EQ(compact(source), kFull);
    std::string written = compact(copy);
    EXPECT_NE(written.find(R"("approvers":[])"), std::string::npos);
}

// The policy replay reads action details from parsed values.
TEST(ContentRecord, ActionDetailFromParsedValue) {
    // The value reader accepts the repeated verb and keeps the last one, Delete, while reading a
    // document reports a duplicate verb in the table below.
    auto value = ozra::json::parse_text(
        R"({"verb":"payment","tool_name":"t","workflow":"w","account":"a","fields":{},"verb":"delete"})");
    ASSERT_TRUE(value.has_value());
    auto detail = ozra::json::from_value<ActionDetail>(*value);
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(detail->verb, ozra::records::Verb::Delete);

    // 13 elements exceed ActionDetail's 12, and the message counts the elements given.
    value = ozra::json::parse_text(R"(["payment",null,null,null,null,"t",null,"w","a",{},null,null,13])");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(ozra::json::from_value<ActionDetail>(*value).error().text(),
              "invalid length 13, expected fewer elements in array");

    // The nested ert array has 7 elements for 6 and fails the same way.
    value = ozra::json::parse_text(
        R"({"verb":"payment","tool_name":"t","workflow":"w","account":"a","fields":{},)"
        R"("ert":[{},"c","spend","local","wire","h",7]})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(ozra::json::from_value<ActionDetail>(*value).error().text(),
              "invalid length 7, expected fewer elements in array");

    // An enum given as a map must have exactly one key.
    value = ozra::json::parse_text(R"({"verb":{"payment":null,"delete":null}})");
    EXPECT_EQ(ozra::json::from_value<ActionDetail>(*value).error().text(),
              "invalid value: map, expected map with a single key");
}

// One member to append to kMinimal, its JSON value, and the message expected before the position
// part.
struct BadMember {
    const char* member;
    const char* json;
    const char* message;
};

class ContentRecordBadMember : public ::testing::TestWithParam<BadMember> {};

// Messages of the content's own records, read inside a content.
TEST_P(ContentRecordBadMember, ReportsTheRecordsMessage) {
    // The member goes just before the closing brace, and the message is compared up to " at line "
    // so positions don't matter.
    const BadMember& p = GetParam();
    std::string text = kMinimal;
    text.insert(text.size() - 1, std::string(",\"") + p.member + "\":" + p.json);
    const std::string error = read_error(text);
    EXPECT_EQ(error.substr(0, error.find(" at line ")), p.message);
}

// Content records are strict where the caller's input metrics are lenient: status success,
// token_source provider and the unknown field Status are rejected, and duration_ms 1.0 is refused
// as a float. 2^64 as seq is read as a float and reported that way, and kind must be a lowercase
// variant name.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentRecordBadMember,
    ::testing::Values(
        BadMember{"trust_level", "\"l1\"", "duplicate field `trust_level`"},
        BadMember{"kind", "\"Payment\"",
                  "unknown variant `Payment`, expected one of `action`, `suspended`, `approved`, `denied`, "
                  "`expired`, `escalated`, `completed`, `key_rotation`"},
        BadMember{"kind", "{\"action\":1}", "invalid type: integer `1`, expected unit"},
        BadMember{"kind", "{\"action\":{}}", "invalid type: map, expected unit"},
        BadMember{"kind", "{}", "expected value"},
        BadMember{"kind", "{\"action\":null,\"denied\":null}", "expected value"},
        BadMember{"kind", "{\"foo\":1}",
                  "unknown variant `foo`, expected one of `action`, `suspended`, `approved`, `denied`, "
                  "`expired`, `escalated`, `completed`, `key_rotation`"},
        BadMember{"kind", "nul", "expected ident"}, BadMember{"kind", "5", "expected value"},
        BadMember{"seq", "18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        BadMember{"time_anchor", "7", "invalid type: integer `7`, expected struct TimeAnchor"},
        BadMember{"time_anchor", "{\"anchored_hash\":\"h\",\"kind\":\"rfc3161\"}", "missing field `token_b64`"},
        BadMember{"key_rotation", "{\"role\":\"producer\",\"role\":\"producer\"}", "duplicate field `role`"},
        BadMember{"key_rotation", "[\"producer\"]", "invalid length 1, expected struct KeyRotation with 3 elements"},
        BadMember{"key_rotation", "{\"role\":null}", "expected value"},
        BadMember{"attestation", "[\"k\",\"e\"]", "invalid length 2, expected struct Attestation with 4 elements"},
        BadMember{"metrics", "[]", "invalid length 0, expected struct ObservedMetrics with 10 elements"},
        BadMember{"metrics", "[1500]", "invalid length 1, expected struct ObservedMetrics with 10 elements"},
        BadMember{"metrics", "{\"duration_ms\":1}", "missing field `status`"},
        BadMember{"metrics", "{\"duration_ms\":1.0,\"status\":\"ok\"}",
                  "invalid type: floating point `1.0`, expected u32"},
        BadMember{"metrics", "{\"duration_ms\":1,\"status\":\"success\"}",
                  "unknown variant `success`, expected one of `ok`, `client_error`, `server_error`, `timeout`, "
                  "`refused`, `error`"},
        BadMember{"metrics", "{\"duration_ms\":1,\"status\":\"ok\",\"token_source\":\"provider\"}",
                  "unknown variant `provider`, expected `provider_reported` or `estimated`"},
        BadMember{"metrics", "{\"duration_ms\":1,\"status\":\"ok\",\"retries\":null,\"retries\":1}",
                  "duplicate field `retries`"},
        BadMember{"metrics", "{\"duration_ms\":1,\"status\":\"ok\",\"Status\":1}",
                  "unknown field `Status`, expected one of `duration_ms`, `status`, `status_code`, `tokens_in`, "
                  "`tokens_out`, `token_source`, `rate_card_id`, `bytes_in`, `bytes_out`, `retries`"}));

struct BadAction {
    const char* action;
    const char* message;
};

class ContentRecordBadAction : public ::testing::TestWithParam<BadAction> {};

TEST_P(ContentRecordBadAction, ReportsTheRecordsMessage) {
    std::string text = kMinimal;
    // This must match kMinimal's action text exactly, or find returns npos and replace throws.
    const std::string old_action = R"({"verb":"llm_call","tool_name":"","workflow":"","account":"","fields":{}})";
    text.replace(text.find(old_action), old_action.size(), GetParam().action);
    const std::string error = read_error(text);
    EXPECT_EQ(error.substr(0, error.find(" at line ")), GetParam().message);
}

// The required action members, so each case's error comes from the member it adds.
#define DETAIL R"("verb":"payment","tool_name":"t","workflow":"w","account":"a","fields":{})"
// Keys are case-sensitive, so Verb leaves verb missing. An amount of -1 is an invalid value while
// 1.25e3 is an invalid type, reported as the double 1250.0. The verdict Valid is not accepted, and
// a mandate array of 5 falls short of 6.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentRecordBadAction,
    ::testing::Values(
        BadAction{R"({"Verb":"payment"})", "missing field `verb`"},
        BadAction{R"({"verb":"payment","tool_name":"t","workflow":"w","account":"a"})", "missing field `fields`"},
        BadAction{R"({"verb":"payment","tool_name":"t","workflow":"w","account":"a","fields":null})",
                  "invalid type: null, expected a map"},
        BadAction{R"({"verb":"payment","tool_name":"t","workflow":"w","account":"a","fields":[]})",
                  "invalid type: sequence, expected a map"},
        BadAction{"{" DETAIL R"(,"domain":5})", "invalid type: integer `5`, expected a string"},
        BadAction{"{" DETAIL R"(,"verb":"payment"})", "duplicate field `verb`"},
        BadAction{"{" DETAIL R"(,"ert":5})", "invalid type: integer `5`, expected struct Ert"},
        BadAction{"{" DETAIL R"(,"ert":{}})", "missing field `observed_facts`"},
        BadAction{"{" DETAIL R"(,"ert":{"observed_facts":null})",
                  "invalid type: null, expected struct SignedObservedFacts"},
        BadAction{"{" DETAIL R"(,"ert":[{},"c","spend","local","wire"]})",
                  "invalid length 5, expected struct Ert with 6 elements"},
        BadAction{"{" DETAIL R"(,"ert":{"observed_facts":{},"resource_class":"c","egress":"local"}})",
                  "missing field `effect`"},
        BadAction{"{" DETAIL R"(,"ert":{"effect":"read_only"}})",
                  "unknown variant `read_only`, expected one of `observe`, `mutate`, `destroy`, `transfer_out`, "
                  "`spend`, `grant`, `effect_unknown`"},
        BadAction{"{" DETAIL R"(,"mandate":true})", "invalid type: boolean `true`, expected struct MandateBinding"},
        BadAction{"{" DETAIL R"(,"mandate":{"amount_minor":-1})", "invalid value: integer `-1`, expected u64"},
        BadAction{"{" DETAIL R"(,"mandate":{"amount_minor":1.25e3})",
                  "invalid type: floating point `1250.0`, expected u64"},
        BadAction{"{" DETAIL R"(,"mandate":{"verdict":"Valid"})",
                  "unknown variant `Valid`, expected one of `valid`, `invalid`, `absent`"},
        BadAction{"{" DETAIL R"(,"mandate":{"payee":"a","payee":"a"})", "duplicate field `payee`"},
        BadAction{"{" DETAIL R"(,"mandate":["i","h","valid","p",1]})",
                  "invalid length 5, expected struct MandateBinding with 6 elements"}));
#undef DETAIL

}  // namespace
