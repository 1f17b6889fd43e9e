// The direct reader: syntax messages and their positions, numbers, nesting, UTF-8 in the
// two input kinds, skipping, and the generic value with its key rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json_test_support.hpp"

namespace {

using namespace ozra::json;
using namespace ozra::json::testing;
namespace s = ozra::json::sample;

// Returns "ok" or the error text with its position; Bytes input checks strings for UTF-8 while
// Text input does not, as the Utf8 test shows.
std::string parse_outcome(std::string_view in, Input mode = Input::Bytes) {
    auto v = mode == Input::Bytes ? parse_bytes(in) : parse_text(in);
    return v ? "ok" : v.error().text();
}

struct Syntax {
    std::string input;
    std::string expected;
};

// Lets gtest print the input text for a failing case instead of the struct's raw bytes.
void PrintTo(const Syntax& c, std::ostream* os) { *os << c.input; }

class SyntaxMessages : public ::testing::TestWithParam<Syntax> {};

TEST_P(SyntaxMessages, ArePositioned) { EXPECT_EQ(parse_outcome(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Reader, SyntaxMessages,
    ::testing::Values(
        Syntax{"", "EOF while parsing a value at line 1 column 0"},
        Syntax{" \t\r\n ", "EOF while parsing a value at line 2 column 1"},
        Syntax{"[", "EOF while parsing a list at line 1 column 1"},
        Syntax{"[1", "EOF while parsing a list at line 1 column 2"},
        Syntax{"[1,", "EOF while parsing a value at line 1 column 3"},
        Syntax{"{", "EOF while parsing an object at line 1 column 1"},
        Syntax{R"({"a")", "EOF while parsing an object at line 1 column 4"},
        Syntax{R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        Syntax{R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
        Syntax{R"("abc)", "EOF while parsing a string at line 1 column 4"},
        Syntax{R"("\)", "EOF while parsing a string at line 1 column 2"},
        Syntax{R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        Syntax{"[1,]", "trailing comma at line 1 column 4"},
        Syntax{R"({"a":1,})", "trailing comma at line 1 column 8"},
        Syntax{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Syntax{R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        Syntax{R"({"a" 1})", "expected `:` at line 1 column 6"},
        Syntax{"{1:2}", "key must be a string at line 1 column 2"},
        Syntax{R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
        Syntax{"x", "expected value at line 1 column 1"},
        Syntax{"]", "expected value at line 1 column 1"},
        Syntax{"\n\n  ]", "expected value at line 3 column 3"},
        Syntax{"[1\n", "EOF while parsing a list at line 2 column 0"},
        Syntax{"nul", "EOF while parsing a value at line 1 column 3"},
        Syntax{"nulx", "expected ident at line 1 column 4"},
        Syntax{"tRue", "expected ident at line 1 column 2"},
        Syntax{"fals", "EOF while parsing a value at line 1 column 4"},
        Syntax{R"("\x")", "invalid escape at line 1 column 3"},
        Syntax{R"("\u12G4")", "invalid escape at line 1 column 7"},
        Syntax{R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        Syntax{R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
        Syntax{R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
        Syntax{R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        Syntax{R"("\uD800\uD800")", "lone leading surrogate in hex escape at line 1 column 13"},
        Syntax{R"("\uD800)", "EOF while parsing a string at line 1 column 7"},
        Syntax{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Syntax{std::string("\"a\0b\"", 5), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Syntax{"01", "invalid number at line 1 column 2"},
        Syntax{"-", "EOF while parsing a value at line 1 column 1"},
        Syntax{"-a", "invalid number at line 1 column 2"},
        Syntax{"+1", "expected value at line 1 column 1"},
        Syntax{".5", "expected value at line 1 column 1"},
        Syntax{"1.", "EOF while parsing a value at line 1 column 2"},
        Syntax{"1.a", "invalid number at line 1 column 3"},
        Syntax{"1e", "EOF while parsing a value at line 1 column 2"},
        Syntax{"1e+", "EOF while parsing a value at line 1 column 3"},
        Syntax{"1ea", "invalid number at line 1 column 3"},
        Syntax{"1e309", "number out of range at line 1 column 5"},
        Syntax{"-1.8e308", "number out of range at line 1 column 8"},
        Syntax{"[1e999999999999999999999]", "number out of range at line 1 column 24"},
        Syntax{"{}\n x", "trailing characters at line 2 column 2"},
        Syntax{"1 2", "trailing characters at line 1 column 3"},
        Syntax{"[] ,", "trailing characters at line 1 column 4"},
        Syntax{"{} \r\n\t", "ok"},
        Syntax{R"({"a":[1,{"b":null}],"c":"\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t"})", "ok"}));

// The values of an ignored key are checked for syntax, in the way the skipping loop sees
// it, not kept and not counted.
TEST(Skipping, IgnoredValuesAreCheckedButNotKept) {
    // The head is 84 characters, so the value of the unknown key "extra" starts at column 85;
    // "[1,]" thus fails at column 88, its "]". The skipping loop words some errors differently:
    // "expected value" where a kept value gets "trailing comma", and "invalid number" on "1."
    // because "}" follows.
    const std::string head = R"({"decision":"approved","approver_identity":"a","reason":"","decided_at":"x","extra":)";
    auto read = [&](const std::string& extra) { return outcome<s::Approver>(Mode::Bytes, head + extra + "}"); };
    // Skipped strings are checked for escape syntax only: a lone surrogate would be refused in a
    // kept string, and 1e999 would be out of range if kept.
    EXPECT_EQ(read(R"([1,{"a":[true,false,null,-0.5e-3,"\u0000\ud800"]}])"), "ok");  // a lone surrogate is syntax-valid
    EXPECT_EQ(read("1e999"), "ok");
    EXPECT_EQ(read("[1,]"), "expected value at line 1 column 88");
    EXPECT_EQ(read(R"({"a":1,})"), "key must be a string at line 1 column 92");
    EXPECT_EQ(read("[1 2]"), "expected `,` or `]` at line 1 column 88");
    EXPECT_EQ(read(R"({"a" 1})"), "expected `:` at line 1 column 90");
    EXPECT_EQ(read(R"("\q")"), "invalid escape at line 1 column 87");
    EXPECT_EQ(read("-"), "invalid number at line 1 column 86");
    EXPECT_EQ(read("1."), "invalid number at line 1 column 87");
    EXPECT_EQ(read("01"), "invalid number at line 1 column 86");
    EXPECT_EQ(read("nul"), "expected ident at line 1 column 88");
    // The input ends after the third "[", at column 87, so the innermost open construct, a list,
    // is named.
    EXPECT_EQ(outcome<s::Approver>(Mode::Bytes, head + "[[["), "EOF while parsing a list at line 1 column 87");
    // A number cut off by the end of the input reads as it does where the value is kept.
    for (const char* cut : {"-", "1.", "1e", "1e+"}) {
        // Padding the cut with head.size() spaces puts it at the same column, so the skipping loop
        // and the reader of kept values must give identical messages and positions.
        EXPECT_EQ(outcome<s::Approver>(Mode::Bytes, head + cut).substr(0, 25), "EOF while parsing a value") << cut;
        EXPECT_EQ(outcome<s::Approver>(Mode::Bytes, head + cut), parse_outcome(std::string(head.size(), ' ') + cut)) << cut;
    }
}

TEST(Nesting, LimitIsCountedOverTheWholeDocument) {
    // nested(n) opens n arrays: 127 is accepted, while the 128th "[" at column 128 exceeds the
    // limit.
    auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
    EXPECT_EQ(parse_outcome(nested(127)), "ok");
    EXPECT_EQ(parse_outcome(nested(128)), "recursion limit exceeded at line 1 column 128");
    // A record counts one level, so its JSON value member holds 126 more.
    auto condition = [&](int n) { return R"({"field":"f","op":"o","value":)" + nested(n) + "}"; };
    EXPECT_EQ(outcome<s::Condition>(Mode::Bytes, condition(126)), "ok");
    EXPECT_EQ(outcome<s::Condition>(Mode::Bytes, condition(127)), "recursion limit exceeded at line 1 column 157");
    // Lists and enumeration objects count too.
    std::string facts = R"({"method":{"GET":null},"argv_tokens":[]})";
    std::string tokens = R"({"argv_tokens":)" + nested(2) + "}";
    // A list of lists where strings are expected is refused as a type error, not as a depth error.
    EXPECT_EQ(outcome<s::Facts>(Mode::Bytes, tokens), "invalid type: sequence, expected a string at line 1 column 16");
    EXPECT_EQ(outcome<s::Facts>(Mode::Bytes, facts), "ok");
}

TEST(Nesting, DeepIgnoredValueIsSkippedDirectlyAndRefusedWhenBuffered) {
    // In Bytes mode the million-level unknown value is skipped without a depth limit; Buffered and
    // Tag modes keep it and are refused at column 84+127=211, where the value's 127th "[" opens
    // level 128 counting the record.
    const std::size_t depth = 1'000'000;
    std::string simple = R"({"decision":"approved","approver_identity":"a","reason":"","decided_at":"x","extra":)" +
                         std::string(depth, '[') + std::string(depth, ']') + "}";
    EXPECT_EQ(outcome<s::Approver>(Mode::Bytes, simple), "ok");
    EXPECT_EQ(outcome<s::Approver>(Mode::Buffered, simple), "recursion limit exceeded at line 1 column 211");
    EXPECT_EQ(outcome<s::Approver>(Mode::Tag, simple), "recursion limit exceeded at line 1 column 211");
    // Unclosed, it ends with the skipping loop's own message.
    std::string open = R"({"x":)" + std::string(depth, '[');
    EXPECT_EQ(outcome<s::Approver>(Mode::Bytes, open), "EOF while parsing a list at line 1 column 1000005");
    std::string mixed = R"({"x":)";
    // Alternating arrays and objects end inside an object, so the message names an object, at the
    // column of the final "1".
    for (std::size_t i = 0; i < depth / 2; ++i) mixed += R"([{"k":)";
    EXPECT_EQ(outcome<s::Approver>(Mode::Bytes, mixed + "1"), "EOF while parsing an object at line 1 column " +
                                                                  std::to_string(mixed.size() + 1));
}

TEST(Utf8, BytesCheckKeptStringsOnly) {
    // The 0xFF byte is in a kept string; the error points at that string's closing quote, column
    // 47, as the loop below also expects (seq.size()+2).
    const std::string bad_kept = "{\"decision\":\"approved\",\"approver_identity\":\"a\xFF\",\"reason\":\"\",\"decided_at\":\"x\"}";
    EXPECT_EQ(outcome<s::Approver>(Mode::Bytes, bad_kept), "invalid unicode code point at line 1 column 47");
    EXPECT_EQ(outcome<s::Approver>(Mode::Text, bad_kept), "ok");
    EXPECT_EQ(outcome<s::Approver>(Mode::Buffered, bad_kept), "invalid unicode code point at line 1 column 47");
    const std::string bad_skipped = "{\"decision\":\"approved\",\"approver_identity\":\"a\",\"reason\":\"\",\"decided_at\":\"x\",\"x\":[\"\xFF\"]}";
    EXPECT_EQ(outcome<s::Approver>(Mode::Bytes, bad_skipped), "ok");
    // Buffered and Tag modes check even the skipped string's bytes; Bytes mode does not.
    EXPECT_EQ(outcome<s::Approver>(Mode::Buffered, bad_skipped), "invalid unicode code point at line 1 column 84");
    EXPECT_EQ(outcome<s::Approver>(Mode::Tag, bad_skipped), "invalid unicode code point at line 1 column 84");
    // Keys are kept strings, even unknown ones.
    EXPECT_EQ(outcome<s::Approver>(Mode::Bytes, "{\"\xC3\":1}"), "invalid unicode code point at line 1 column 4");
    // Overlong forms, surrogates and code points above U+10FFFF are not UTF-8.
    for (const char* seq : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xF0\x9F\x98"})
        EXPECT_EQ(parse_outcome("\"" + std::string(seq) + "\""),
                  "invalid unicode code point at line 1 column " + std::to_string(std::string(seq).size() + 2))
            << seq;
    EXPECT_EQ(parse_outcome("\"\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC\""), "ok");
    // Text input takes the bytes as given, so a 0xFF byte passes.
    EXPECT_EQ(parse_outcome("\"\xFF\"", Input::Text), "ok");
}

TEST(Numbers, KindsAndBoundaries) {
    auto value = [](std::string_view in) {
        auto v = parse_text(in);
        EXPECT_TRUE(v) << in << ": " << v.error().text();
        return v ? *v : Value();
    };
    // An integer that fits u64 is U64, a negative one that fits i64 is I64, and anything else is
    // F64; "-0" is F64 so its sign survives.
    EXPECT_EQ(value("0").kind(), Value::Kind::U64);
    EXPECT_EQ(value("18446744073709551615").as_u64(), 18446744073709551615ULL);
    EXPECT_EQ(value("18446744073709551616").as_f64(), 18446744073709551616.0);
    EXPECT_EQ(value("-1").as_i64(), -1);
    EXPECT_EQ(value("-9223372036854775808").as_i64(), INT64_MIN);
    EXPECT_EQ(value("-9223372036854775809").kind(), Value::Kind::F64);
    Value negative_zero = value("-0");
    EXPECT_EQ(negative_zero.kind(), Value::Kind::F64);
    EXPECT_TRUE(std::signbit(negative_zero.as_f64()));
    EXPECT_EQ(value("1.0").kind(), Value::Kind::F64);
    EXPECT_EQ(value("1E2").as_f64(), 100.0);
    EXPECT_EQ(value("0.1").as_f64(), 0.1);
    EXPECT_EQ(value("1.7976931348623157e308").as_f64(), 1.7976931348623157e308);
    // Underflow rounds: to the nearest subnormal, or to a signed zero.
    EXPECT_EQ(value("5e-324").as_f64(), 4.9406564584124654e-324);
    // The smallest subnormal is about 4.94e-324 and half of it lies between these two spellings:
    // the first is just above half and rounds up, the second just below and rounds to zero.
    EXPECT_EQ(value("2.4703282292062328e-324").as_f64(), 4.9406564584124654e-324);
    EXPECT_EQ(value("2.4703282292062327e-324").as_f64(), 0.0);
    EXPECT_EQ(value("1e-400").as_f64(), 0.0);
    EXPECT_TRUE(std::signbit(value("-1e-400").as_f64()));
    EXPECT_EQ(value("0.000000000000000000000000000000000000000000000000000000001e-300").as_f64(), 0.0);
    EXPECT_EQ(value("0e999999999999").as_f64(), 0.0);
    // A long mantissa is correctly rounded.
    EXPECT_EQ(value("9007199254740993").as_u64(), 9007199254740993ULL);
    EXPECT_EQ(value("9007199254740993.0").as_f64(), 9007199254740992.0);
    EXPECT_EQ(value("9007199254740993.00000000000000000000001").as_f64(), 9007199254740994.0);
    // A 401-digit mantissa scaled by e-400 is exactly 1; without the exponent it is 1e400, out of
    // range at column 401, its last digit.
    EXPECT_EQ(value("1" + std::string(400, '0') + "e-400").as_f64(), 1.0);
    EXPECT_EQ(parse_outcome("1" + std::string(400, '0')), "number out of range at line 1 column 401");
}

TEST(Values, RepeatedKeysKeepFirstPlaceAndLastValue) {
    // A repeated key keeps the place of its first appearance and the value of its last.
    auto v = parse_text(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(v);
    EXPECT_EQ(to_json_text(*v), R"({"a":3,"b":2})");
    // The tag buffer keeps every member.
    Reader r(R"({"a":1,"b":{"c":1,"c":2},"a":3})", Input::Bytes);
    auto t = read_tag_buffer(r);
    ASSERT_TRUE(t);
    EXPECT_EQ(to_json_text(*t), R"({"a":1,"b":{"c":1,"c":2},"a":3})");
    EXPECT_EQ(to_json_text(without_repeats(*t)), R"({"a":3,"b":{"c":2}})");
    // Strings hold NUL.
    auto nul = parse_text(R"(["a\u0000b"])");
    ASSERT_TRUE(nul);
    EXPECT_EQ(nul->as_array()[0].as_string(), std::string("a\0b", 3));
}

// A value owns its string, array or object behind one pointer: copies are deep, a value
// can take the place of its own child, and the wrong accessor still refuses.
TEST(Values, OwnTheirContents) {
    // Pins the value's size, so a layout change fails to compile rather than passing silently.
    static_assert(sizeof(Value) == 16);
    auto v = parse_text(R"({"a":[1,"x",{"b":null}],"c":-2.5})");
    ASSERT_TRUE(v);
    Value copy = *v;
    copy.as_object().find("a")->as_array()[1].as_string() = "changed";
    EXPECT_EQ(to_json_text(*v), R"({"a":[1,"x",{"b":null}],"c":-2.5})");
    EXPECT_NE(copy, *v);
    Value inner = *v;
    // The grandchild is assigned to the value that owns it; its contents must survive its old
    // parent being replaced.
    inner = std::move(inner.as_object().find("a")->as_array()[2]);
    EXPECT_EQ(to_json_text(inner), R"({"b":null})");
    inner = inner;  // self-assignment keeps the value
    EXPECT_EQ(to_json_text(inner), R"({"b":null})");
    Value moved = std::move(copy);
    EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move): the moved-from state is null
    // Integers compare by number whatever their signedness, but an integer never equals a double.
    EXPECT_EQ(Value(1), Value(1u));
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_THROW((void)Value("s").as_array(), std::bad_variant_access);
}

TEST(Values, ManyKeysStayIndexed) {
    // A hostile object: 200,000 members over 50,000 keys, repeated in reverse.
    std::string in = "{";
    for (int round = 0; round < 4; ++round)
        for (int k = 0; k < 50'000; ++k) {
            // Rounds 1 and 3 run the keys in reverse; round 3 is last, so every key ends with
            // value 3 while "k0" keeps its first place.
            int key = round % 2 ? 49'999 - k : k;
            in += "\"k" + std::to_string(key) + "\":" + std::to_string(round) + ",";
        }
    in.back() = '}';
    auto v = parse_text(in);
    ASSERT_TRUE(v);
    const Object& o = v->as_object();
    ASSERT_EQ(o.size(), 50'000u);
    EXPECT_EQ(o[0].key, "k0");
    EXPECT_EQ(o[0].value, Value(3));
    EXPECT_EQ(*o.find("k49999"), Value(3));
    EXPECT_EQ(o.find("k50000"), nullptr);
    Object copy = o;
    // After an erase, lookups of the erased key and of its neighbours must still answer correctly.
    EXPECT_TRUE(copy.erase("k7"));
    EXPECT_EQ(copy.find("k7"), nullptr);
    EXPECT_EQ(*copy.find("k8"), Value(3));
    EXPECT_EQ(copy.size(), 49'999u);
}

TEST(Documents, TrailingInputAndWhitespace) {
    const std::string record = R"({"decision":"approved","approver_identity":"a","reason":"","decided_at":"x"})";
    // The record is 76 characters, so a second copy begins at column 77, which is where trailing
    // input is reported.
    EXPECT_EQ(outcome<s::Approver>(Mode::Bytes, " \t\n" + record + "\r\n "), "ok");
    EXPECT_EQ(outcome<s::Approver>(Mode::Bytes, record + "\nx"), "trailing characters at line 2 column 1");
    EXPECT_EQ(outcome<s::Approver>(Mode::Bytes, record + record), "trailing characters at line 1 column 77");
    // A reader keeps going after one value when asked for one value only.
    Reader r(R"("approved" ["escalated"])", Input::Text);
    auto first = read<s::Decision>(r);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, s::Decision::Approved);
    auto rest = read<std::vector<s::Decision>>(r);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->at(0), s::Decision::Escalated);
    EXPECT_TRUE(r.end_document());
}

}  // namespace
