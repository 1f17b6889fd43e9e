// RFC 8785 canonical bytes: key omission at the top level only, key order by UTF-16 code
// units, ECMAScript numbers, and the one failure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/canonical.hpp"
#include "json/record.hpp"

namespace {

using namespace ozra::json;

// Parses as text, then writes canonical bytes with the given top-level keys left out; a refused
// write yields "<error>" so the equality check fails with a readable string.
std::string canon(std::string_view text, std::span<const std::string_view> omit = {}) {
    auto v = parse_text(text);
    EXPECT_TRUE(v) << text;
    auto bytes = canonical_bytes_excluding(*v, omit);
    EXPECT_TRUE(bytes);
    return bytes.value_or("<error>");
}

TEST(Canonical, SortsKeysAndDropsWhitespace) {
    EXPECT_EQ(canon(R"({"b":1,"a":[true,null]})"), R"({"a":[true,null],"b":1})");
    EXPECT_EQ(canon(R"( {"a" : [1, 2.50]} )"), R"({"a":[1,2.5]})");
    // The empty key sorts first, "A" (unit 0x41) before "a" (0x61), and a key before any key it
    // starts.
    EXPECT_EQ(canon(R"({"a":1,"A":2,"aa":3,"":4})"), R"({"":4,"A":2,"a":1,"aa":3})");
    // U+1F600 (surrogates D83D DE00) sorts before U+E000 although its UTF-8 is larger.
    EXPECT_EQ(canon("{\"\xEE\x80\x80\":1,\"\xF0\x9F\x98\x80\":2,\"z\":3}"),
              "{\"z\":3,\"\xF0\x9F\x98\x80\":2,\"\xEE\x80\x80\":1}");
    // Compared as UTF-16 units, U+1F600 begins with 0xD83D, which is below U+E000's single unit
    // 0xE000.
    EXPECT_TRUE(utf16_key_less("\xF0\x9F\x98\x80", "\xEE\x80\x80"));
    EXPECT_FALSE(utf16_key_less("\xEE\x80\x80", "\xF0\x9F\x98\x80"));
    EXPECT_TRUE(utf16_key_less("a", "ab"));
}

TEST(Canonical, OmitsTopLevelKeysOnly) {
    // With the hash-region list, "sig" and "plat_hash" go at the top level; a nested "sig", an
    // array element or a string with that text stays.
    EXPECT_EQ(canon(R"({"sig":"x","a":1,"plat_hash":"y"})", kHashRegionExcludedKeys), R"({"a":1})");
    EXPECT_EQ(canon(R"({"sig":"x","a":1,"plat_hash":"y"})"), R"({"a":1,"plat_hash":"y","sig":"x"})");
    EXPECT_EQ(canon(R"({"sig":1,"plat_hash":2})", kHashRegionExcludedKeys), "{}");
    EXPECT_EQ(canon(R"({"a":{"sig":1}})", kHashRegionExcludedKeys), R"({"a":{"sig":1}})");
    EXPECT_EQ(canon(R"([{"sig":1}])", kHashRegionExcludedKeys), R"([{"sig":1}])");
    EXPECT_EQ(canon(R"("sig")", kHashRegionExcludedKeys), R"("sig")");
}

TEST(Canonical, EcmaScriptNumbers) {
    // Every number passes through a double: 9007199254740993 (2^53+1) ties and rounds to even
    // 2^53, and 2^64-1 prints its shortest digits padded with zeros. 1e20 stays in fixed form
    // while 1e21 switches to an exponent; 0.000001 stays fixed while 1e-7 switches.
    const std::pair<const char*, const char*> cases[] = {
        {"1.0", "1"},       {"2.50", "2.5"},   {"-0.0", "0"},         {"-0", "0"},
        {"1e21", "1e+21"},  {"1e20", "100000000000000000000"},        {"0.000001", "0.000001"},
        {"0.0000001", "1e-7"}, {"100", "100"}, {"-5", "-5"},           {"9007199254740993", "9007199254740992"},
        {"18446744073709551615", "18446744073709552000"},              {"-9223372036854775808", "-9223372036854776000"},
        {"1.5e-7", "1.5e-7"}, {"123.456e5", "12345600"},              {"5e-324", "5e-324"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},         {"0.1", "0.1"},
        {"-1e-7", "-1e-7"},   {"1e-400", "0"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(canon(in), out) << in;
}

TEST(Canonical, StringsEscapeControlsOnly) {
    EXPECT_EQ(canon("[\"\\u001f\\u007f/\xC3\xA9\\\"\\\\\\b\\t\\n\\f\\r\"]"), "[\"\\u001f\x7F/\xC3\xA9\\\"\\\\\\b\\t\\n\\f\\r\"]");
}

// The infinity sits two levels deep, inside an object inside an array, so the refusal has to reach
// the caller from inside nested containers, with both the message and its debug form.
TEST(Canonical, NonFiniteDoubleIsRefused) {
    Object o;
    o.insert("a", Value(std::numeric_limits<double>::infinity()));
    auto bytes = raw_canonical_bytes(Value(Value::Array{Value(std::move(o))}));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message, "invalid float value");
    EXPECT_EQ(bytes.error().debug(), "CanonError(\"invalid float value\")");
    EXPECT_FALSE(raw_canonical_bytes(Value(std::nan(""))));
}

}  // namespace
