// The receipt envelope's readers and writers: every message of the reader table in object
// and array form, the nesting limit over the whole document, and the compact and indented
// layouts.
#include <gtest/gtest.h>

#include <string>

#include "records/receipt_envelope.hpp"

namespace {

using ozra::records::ActionReceipt;

// A content with only its required members. In the documents below "@" stands for it,
// followed by a line feed, so that what comes after it is on line 2 with short columns.
const std::string kContent =
    R"({"action_version":"v","captured_at":"t","agent_identity":"k","action":{"verb":"llm_call","tool_name":"",)"
    R"("workflow":"","account":"","fields":{}},"policy":{"rule_id":"","rule_display":"","matched_conditions":[],)"
    R"("decision_path":"allow"},"trust_level":"L0","action_hash":""})";

// Replaces each '@' with kContent and a line feed and copies every other character, so '@' must
// not appear anywhere else in a document.
std::string expand(std::string_view doc) {
    std::string out;
    for (char c : doc) {
        if (c == '@')
            out += kContent + "\n";
        else
            out += c;
    }
    return out;
}

// "ok: " and the compact form again, or the error's display text.
std::string read_back(std::string_view doc) {
    // error().text() includes the line and column; elsewhere .message gives the bare message.
    const auto r = ozra::records::read_action_receipt_text(expand(doc));
    if (!r) return r.error().text();
    // Writes the compact form and puts '@' back in place of the first copy of kContent so expected
    // results stay short; the compact output has no line feed after the content.
    std::string again = ozra::records::write_action_receipt_json(*r);
    const std::size_t at = again.find(kContent);
    if (at != std::string::npos) again.replace(at, kContent.size(), "@");
    return "ok: " + again;
}

// One table row: a test name, the document with '@' for the content, and the expected read_back
// result.
struct Case {
    const char* name;
    const char* doc;
    const char* result;
};

class EnvelopeReader : public ::testing::TestWithParam<Case> {};

// Object and array forms read to the same receipt; an empty transparency list is left out on
// output; a number past the u64 range is reported as floating point.
TEST_P(EnvelopeReader, GivesItsResult) { EXPECT_EQ(read_back(GetParam().doc), GetParam().result); }

constexpr Case kCases[] = {
    // The value itself.
    {"Null", "null", "invalid type: null, expected struct ActionReceipt at line 1 column 4"},
    {"Integer", "5", "invalid type: integer `5`, expected struct ActionReceipt at line 1 column 1"},
    {"String", R"("x")", R"(invalid type: string "x", expected struct ActionReceipt at line 1 column 3)"},
    {"Minimal", R"({"alg":"a","content":@,"signatures":[]})", R"(ok: {"alg":"a","content":@,"signatures":[]})"},
    {"AnyOrder", R"({"signatures":[],"content":@,"alg":"a"})", R"(ok: {"alg":"a","content":@,"signatures":[]})"},
    {"WhitespaceAround", " \r\n\t{\"alg\":\"a\",\"content\":@,\"signatures\":[]}\n",
     R"(ok: {"alg":"a","content":@,"signatures":[]})"},
    {"SecondValue", R"({"alg":"a","content":@,"signatures":[]} {})", "trailing characters at line 2 column 19"},
    {"EndsInside", R"({"alg":"a")", "EOF while parsing an object at line 1 column 10"},
    // Keys of the envelope: strict, exact, unescaped before comparison.
    {"UnknownKey", R"({"alg":"a","content":@,"signatures":[],"extra":null})",
     "unknown field `extra`, expected one of `alg`, `content`, `signatures`, `transparency` at line 2 column 24"},
    {"KeyCaseMatters", R"({"Alg":"a","content":@,"signatures":[]})",
     "unknown field `Alg`, expected one of `alg`, `content`, `signatures`, `transparency` at line 1 column 6"},
    {"EscapedKey", R"({"\u0061lg":"a","content":@,"signatures":[]})", R"(ok: {"alg":"a","content":@,"signatures":[]})"},
    {"DuplicateEqualValue", R"({"alg":"a","alg":"a","content":@,"signatures":[]})",
     "duplicate field `alg` at line 1 column 16"},
    {"Empty", "{}", "missing field `alg` at line 1 column 2"},
    {"FirstMissingInOrder", R"({"signatures":[]})", "missing field `alg` at line 1 column 17"},
    {"MissingSignatures", R"({"alg":"a","content":@})", "missing field `signatures` at line 2 column 1"},
    // Member values.
    {"AlgNotString", R"({"alg":5,"content":@,"signatures":[]})",
     "invalid type: integer `5`, expected a string at line 1 column 8"},
    {"SignaturesNull", R"({"alg":"a","content":@,"signatures":null})",
     "invalid type: null, expected a sequence at line 2 column 18"},
    {"TransparencyNull", R"({"alg":"a","content":@,"signatures":[],"transparency":null})",
     "invalid type: null, expected a sequence at line 2 column 36"},
    {"TransparencyEmpty", R"({"alg":"a","content":@,"signatures":[],"transparency":[]})",
     R"(ok: {"alg":"a","content":@,"signatures":[]})"},
    {"ContentFailure", R"({"alg":"a","content":{},"signatures":[]})", "missing field `action_version` at line 1 column 23"},
    // Array form.
    {"ArrayThree", R"(["a",@,[]])", R"(ok: {"alg":"a","content":@,"signatures":[]})"},
    {"ArrayFour", R"(["a",@,[],[]])", R"(ok: {"alg":"a","content":@,"signatures":[]})"},
    {"ArrayTwo", R"(["a",@])", "invalid length 2, expected struct ActionReceipt with 4 elements at line 2 column 1"},
    {"ArrayFive", R"(["a",@,[],[],1])", "trailing characters at line 2 column 8"},
    {"ArrayTrailingComma", R"(["a",@,[],])", "trailing comma at line 2 column 5"},
    // Signature entries: unknown keys dropped (and may repeat), validity texts carried.
    {"EntryUnknownKeysDropped",
     R"({"alg":"a","content":@,"signatures":[{"algorithm":"A","key_id":"k","public_key":"p","signature":"s",)"
     R"("valid_from":null,"x":1,"x":{"y":[1,2]}}]})",
     R"(ok: {"alg":"a","content":@,"signatures":[{"algorithm":"A","key_id":"k","public_key":"p","signature":"s"}]})"},
    {"EntryValidity",
     R"({"alg":"a","content":@,"signatures":[{"valid_until":"u","valid_from":"f","signature":"s","public_key":"p",)"
     R"("key_id":"k","algorithm":"A"}]})",
     R"(ok: {"alg":"a","content":@,"signatures":[{"algorithm":"A","key_id":"k","public_key":"p","signature":"s",)"
     R"("valid_from":"f","valid_until":"u"}]})"},
    {"EntryMissing", R"({"alg":"a","content":@,"signatures":[{"algorithm":"A","key_id":"k","public_key":"p"}]})",
     "missing field `signature` at line 2 column 62"},
    {"EntryNotString", R"({"alg":"a","content":@,"signatures":[{"algorithm":5}]})",
     "invalid type: integer `5`, expected a string at line 2 column 29"},
    {"EntryArrayFour", R"({"alg":"a","content":@,"signatures":[["A","k","p","s"]]})",
     R"(ok: {"alg":"a","content":@,"signatures":[{"algorithm":"A","key_id":"k","public_key":"p","signature":"s"}]})"},
    {"EntryArrayThree", R"({"alg":"a","content":@,"signatures":[["A","k","p"]]})",
     "invalid length 3, expected struct SignatureEntry with 6 elements at line 2 column 28"},
    {"EntryArraySeven", R"({"alg":"a","content":@,"signatures":[["A","k","p","s",null,"u",1]]})",
     "trailing characters at line 2 column 42"},
    // Transparency proofs: counters, lists, cosignatures.
    {"ProofLargestCounter",
     R"({"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":18446744073709551615,)"
     R"("inclusion_proof":[],"checkpoint":"c"}]})",
     R"(ok: {"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":18446744073709551615,)"
     R"("inclusion_proof":[],"checkpoint":"c"}]})"},
    {"ProofCounterTooLarge",
     R"({"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":18446744073709551616}]})",
     "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 2 column 80"},
    {"ProofCounterNegative", R"({"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":-1}]})",
     "invalid value: integer `-1`, expected u64 at line 2 column 62"},
    {"ProofCounterFraction", R"({"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":1.5}]})",
     "invalid type: floating point `1.5`, expected u64 at line 2 column 63"},
    {"ProofCounterPointZero", R"({"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":1.0}]})",
     "invalid type: floating point `1.0`, expected u64 at line 2 column 63"},
    {"ProofCounterExponent", R"({"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":1e2}]})",
     "invalid type: floating point `100.0`, expected u64 at line 2 column 63"},
    {"ProofCounterString", R"({"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":"1"}]})",
     R"(invalid type: string "1", expected u64 at line 2 column 63)"},
    {"ProofTopListNull",
     R"({"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":1,"inclusion_proof":[],)"
     R"("checkpoint":"c","top_inclusion_proof":null}]})",
     "invalid type: null, expected a sequence at line 2 column 126"},
    {"ProofCosignaturesNull",
     R"({"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":1,"inclusion_proof":[],)"
     R"("checkpoint":"c","cosignatures":null}]})",
     "invalid type: null, expected a sequence at line 2 column 119"},
    {"ProofNullsAndUnknownKeys",
     R"({"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":1,"inclusion_proof":[],)"
     R"("checkpoint":"c","org_root":null,"epoch":null,"cosignatures":[{"signature":"s","witness_key":"w","z":0}],)"
     R"("top_inclusion_proof":["t"]}]})",
     R"(ok: {"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":1,"inclusion_proof":[],)"
     R"("top_inclusion_proof":["t"],"checkpoint":"c","cosignatures":[{"witness_key":"w","signature":"s"}]}]})"},
    {"ProofArrayShort", R"({"alg":"a","content":@,"signatures":[],"transparency":[["l",1,[]]]})",
     "invalid length 9, expected struct TransparencyProof with 11 elements at line 2 column 43"},
    {"ProofArrayTen", R"({"alg":"a","content":@,"signatures":[],"transparency":[["l",1,[],"r",2,3,"o",4,["t"],"c"]]})",
     R"(ok: {"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":1,"inclusion_proof":[],)"
     R"("org_root":"r","org_tree_size":2,"epoch":3,"org_id":"o","top_leaf_index":4,"top_inclusion_proof":["t"],)"
     R"("checkpoint":"c"}]})"},
    {"ProofArrayNullList", R"({"alg":"a","content":@,"signatures":[],"transparency":[["l",1,[],null,null,null,null,null,null]]})",
     "invalid type: null, expected a sequence at line 2 column 72"},
    {"CosignatureArray",
     R"({"alg":"a","content":@,"signatures":[],"transparency":[["l",1,[],null,null,null,null,null,[],"c",[["w","s"]]]]})",
     R"(ok: {"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":1,"inclusion_proof":[],)"
     R"("checkpoint":"c","cosignatures":[{"witness_key":"w","signature":"s"}]}]})"},
    {"CosignatureArrayShort",
     R"({"alg":"a","content":@,"signatures":[],"transparency":[["l",1,[],null,null,null,null,null,[],"c",[["w"]]]]})",
     "invalid length 1, expected struct Cosignature with 2 elements at line 2 column 81"},
    {"CosignatureArrayLong",
     R"({"alg":"a","content":@,"signatures":[],"transparency":[["l",1,[],null,null,null,null,null,[],"c",[["w","s","x"]]]]})",
     "trailing characters at line 2 column 86"},
    {"CosignatureMissing",
     R"({"alg":"a","content":@,"signatures":[],"transparency":[["l",1,[],null,null,null,null,null,[],"c",[{"signature":"s"}]]]})",
     "missing field `witness_key` at line 2 column 93"},
    // Records that drop unknown keys still refuse a member of their own given twice.
    {"EntryDuplicateMember",
     R"({"alg":"a","content":@,"signatures":[{"algorithm":"A","x":0,"algorithm":"A"}]})",
     "duplicate field `algorithm` at line 2 column 49"},
    {"ProofDuplicateMember",
     R"({"alg":"a","content":@,"signatures":[],"transparency":[{"log_id":"l","leaf_index":1,"leaf_index":1}]})",
     "duplicate field `leaf_index` at line 2 column 74"},
    {"CosignatureDuplicateMember",
     R"({"alg":"a","content":@,"signatures":[],"transparency":[["l",1,[],null,null,null,null,null,[],"c",)"
     R"([{"signature":"s","signature":"s"}]]]})",
     "duplicate field `signature` at line 2 column 104"},
    // A key that differs from a member only by case is unknown inside an entry: dropped.
    {"EntryKeyCaseMatters",
     R"({"alg":"a","content":@,"signatures":[{"Algorithm":"B","algorithm":"A","key_id":"k","public_key":"p",)"
     R"("signature":"s"}]})",
     R"(ok: {"alg":"a","content":@,"signatures":[{"algorithm":"A","key_id":"k","public_key":"p","signature":"s"}]})"},
};

// Each row's name becomes its test name, so names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(Table, EnvelopeReader, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// 0xFF can never start a UTF-8 sequence; the byte entry point refuses it, and only the bare
// message is checked.
TEST(EnvelopeReader, BytesMustHoldUtf8) {
    const std::string doc = expand("{\"alg\":\"\xff\",\"content\":@,\"signatures\":[]}");
    const auto r = ozra::records::read_action_receipt_json(
        std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid unicode code point");
}

// A document nested 127 levels deep reads; one level more fails, wherever the extra level
// is: the receipt, its content, the action and its field map all count.
TEST(EnvelopeReader, NestingLimitCountsTheWholeDocument) {
    // The fields map holds "deep" with `arrays` nested empty arrays; 11 is the length of
    // "fields":{}, the text being replaced.
    auto receipt_with_depth = [](std::size_t arrays) {
        std::string fields = "{\"deep\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
        std::string content = kContent;
        content.replace(content.find("\"fields\":{}"), 11, "\"fields\":" + fields);
        return "{\"alg\":\"a\",\"content\":" + content + ",\"signatures\":[]}";
    };
    // receipt, content, action and fields are four levels.
    EXPECT_TRUE(ozra::records::read_action_receipt_text(receipt_with_depth(123)));
    // 4 + 124 = 128 levels are refused.
    const auto r = ozra::records::read_action_receipt_text(receipt_with_depth(124));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(EnvelopeReader, ListForm) {
    // Reads a whole document as a list of receipts through the byte entry point.
    auto read_list = [](std::string_view doc) {
        return ozra::records::read_action_receipt_list_json(
            std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
    };
    // Whitespace around and inside the brackets gives an empty list.
    const auto empty = read_list(" [ ] ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // List elements may mix the object and array forms.
    const auto two = read_list(expand(R"([{"alg":"a","content":@,"signatures":[]},["b",@,[]]])"));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].alg, "b");
    const auto object = read_list("{}");
    ASSERT_FALSE(object);
    // A map where a list is expected is reported at column 0, while the null element below is
    // reported at column 5, the last character of null.
    EXPECT_EQ(object.error().text(), "invalid type: map, expected a sequence at line 1 column 0");
    const auto bad_element = read_list("[null]");
    ASSERT_FALSE(bad_element);
    EXPECT_EQ(bad_element.error().text(), "invalid type: null, expected struct ActionReceipt at line 1 column 5");
}

TEST(EnvelopeReader, OptionalFormInsideADocument) {
    // Driving json::Reader by hand stops it at each member's value, so
    // read_optional_action_receipt is tested mid-document: null yields an empty optional and an
    // object yields a receipt.
    const std::string doc = expand(R"({"pending":null,"next":{"alg":"a","content":@,"signatures":[]}})");
    ozra::json::Reader reader(doc, ozra::json::Input::Bytes);
    ASSERT_EQ(reader.peek_ws(), '{');
    reader.eat();
    bool first = true;
    // Each member is taken in the order next_key, string, colon before its value is read.
    ASSERT_TRUE(reader.next_key(first).value());
    ASSERT_EQ(reader.string().value(), "pending");
    ASSERT_TRUE(reader.colon());
    const auto none = ozra::records::read_optional_action_receipt(reader);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    // Reading the null must leave the reader just past it, or the second key would not be found.
    ASSERT_TRUE(reader.next_key(first).value());
    ASSERT_EQ(reader.string().value(), "next");
    ASSERT_TRUE(reader.colon());
    const auto some = ozra::records::read_optional_action_receipt(reader);
    ASSERT_TRUE(some);
    ASSERT_TRUE(some->has_value());
    EXPECT_EQ((*some)->alg, "a");
}

// Starts from the minimal parsed receipt and adds a signature entry with a quote, a backslash and
// a line feed, plus a proof with zero counters, a control character and one cosignature, so the
// writers' escaping and omissions are exercised.
ActionReceipt full_receipt() {
    auto receipt = ozra::records::read_action_receipt_text(expand(R"({"alg":"a","content":@,"signatures":[]})"));
    EXPECT_TRUE(receipt);
    // valid_from is left empty, so only valid_until appears in the written entry.
    ozra::records::SignatureEntry entry{"Ed25519", "operator", "p\"k", "s\\g", std::nullopt, "until\n"};
    receipt->signatures.push_back(entry);
    ozra::records::TransparencyProof proof;
    proof.log_id = "log";
    // Zero counters are still written, while unset optional members of the proof are left out, as
    // the expected text shows.
    proof.leaf_index = 0;
    proof.epoch = 0;
    proof.checkpoint = "c\x01";
    proof.cosignatures.push_back({"w", "s"});
    receipt->transparency.push_back(proof);
    return *receipt;
}

TEST(EnvelopeWriter, CompactLayoutRoundTrips) {
    const ActionReceipt receipt = full_receipt();
    const std::string text = ozra::records::write_action_receipt_json(receipt);
    EXPECT_EQ(text, R"({"alg":"a","content":)" + kContent +
                        R"(,"signatures":[{"algorithm":"Ed25519","key_id":"operator","public_key":"p\"k",)"
                        R"("signature":"s\\g","valid_until":"until\n"}],"transparency":[{"log_id":"log","leaf_index":0,)"
                        R"("inclusion_proof":[],"epoch":0,"checkpoint":"c\u0001","cosignatures":[{"witness_key":"w",)"
                        R"("signature":"s"}]}]})");
    const auto again = ozra::records::read_action_receipt_text(text);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, receipt);
    // Into an enclosing document, the same bytes.
    std::string enclosing;
    // Writing through an existing Writer after a key must give the same bytes as the standalone
    // writer.
    ozra::json::Writer writer(enclosing);
    writer.begin_object();
    writer.key("receipt");
    ozra::records::write_action_receipt_json(writer, receipt);
    writer.end_object();
    EXPECT_EQ(enclosing, "{\"receipt\":" + text + "}");
}

TEST(EnvelopeWriter, IndentedLayout) {
    // Drops transparency and valid_until to keep the expected text to the parts that are always
    // present.
    ActionReceipt receipt = full_receipt();
    receipt.transparency.clear();
    receipt.signatures.resize(1);
    receipt.signatures[0].valid_until.reset();
    std::string out;
    // The last argument is the starting indent level at two spaces per level: with 1, members sit
    // four spaces in and the closing brace two, while the opening brace has none because it is
    // written where the output already stands; keys are followed by ": ".
    ozra::records::write_action_receipt_pretty(out, receipt, 1);
    const std::string expected = R"({
    "alg": "a",
    "content": {
      "action_version": "v",
      "captured_at": "t",
      "agent_identity": "k",
      "action": {
        "verb": "llm_call",
        "tool_name": "",
        "workflow": "",
        "account": "",
        "fields": {}
      },
      "policy": {
        "rule_id": "",
        "rule_display": "",
        "matched_conditions": [],
        "decision_path": "allow"
      },
      "trust_level": "L0",
      "action_hash": ""
    },
    "signatures": [
      {
        "algorithm": "Ed25519",
        "key_id": "operator",
        "public_key": "p\"k",
        "signature": "s\\g"
      }
    ]
  })";
    EXPECT_EQ(out, expected);
    // The indented text reads back to the same receipt.
    const auto again = ozra::records::read_action_receipt_text(out);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, receipt);
}

}  // namespace
