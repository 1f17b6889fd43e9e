// The writer: string escapes, the float layout, integers, compact and pretty layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/number_text.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace {

using namespace ozra::json;

TEST(Writer, EscapesOnlyWhatJsonRequires) {
    std::string in = "q\" b\\ /\x7F\xC3\xA9 \b\t\n\f\r \x01\x1F";
    in += '\0';
    EXPECT_EQ(to_json_text(Value(in)), "\"q\\\" b\\\\ /\x7F\xC3\xA9 \\b\\t\\n\\f\\r \\u0001\\u001f\\u0000\"");
}

TEST(Writer, FloatLayout) {
    // These pin the switch points. 1e15 stays decimal with ".0" while 1e16 takes an exponent. At
    // the small end, 1e-5 is still written out but 1e-6 switches. Non-finite values become null.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {100.0, "100.0"},
        {123.456, "123.456"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123456789012345.6, "123456789012345.6"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(double_text(d), text) << d;
}

TEST(Writer, Integers) {
    // The maximum unsigned 64-bit value and INT64_MIN are both here, and INT64_MIN's magnitude
    // does not fit in a signed 64-bit value.
    Value::Array a{Value(0), Value(18446744073709551615ULL), Value(-5), Value(INT64_MIN), Value(4294967295U)};
    EXPECT_EQ(to_json_text(Value(a)), "[0,18446744073709551615,-5,-9223372036854775808,4294967295]");
}

TEST(Writer, CompactAndPrettyLayouts) {
    // Keys keep their input order (b before a), and empty containers stay as {} and [] in both
    // layouts.
    auto v = parse_text(R"({"b":{},"a":[],"c":[1,{"d":null,"e":[true,false]}],"f":"x"})");
    ASSERT_TRUE(v);
    EXPECT_EQ(to_json_text(*v), R"({"b":{},"a":[],"c":[1,{"d":null,"e":[true,false]}],"f":"x"})");
    std::string pretty;
    write_value_pretty(pretty, *v);
    EXPECT_EQ(pretty,
              "{\n"
              "  \"b\": {},\n"
              "  \"a\": [],\n"
              "  \"c\": [\n"
              "    1,\n"
              "    {\n"
              "      \"d\": null,\n"
              "      \"e\": [\n"
              "        true,\n"
              "        false\n"
              "      ]\n"
              "    }\n"
              "  ],\n"
              "  \"f\": \"x\"\n"
              "}");
    // Read back, the pretty text gives the same value.
    EXPECT_EQ(parse_text(pretty).value(), *v);
    std::string tabbed;
    // The second argument acts as a depth already open. The element gets two tabs and the closing
    // bracket one.
    Writer w(tabbed, 1, "\t");
    w.value(Value(Value::Array{Value(1)}));
    EXPECT_EQ(tabbed, "[\n\t\t1\n\t]");
    std::string scalar;
    // A scalar has no line breaks to indent, so the extra argument leaves its text unchanged.
    write_value_pretty(scalar, Value("x"), 3);
    EXPECT_EQ(scalar, "\"x\"");
}

// Forty open levels, past those the writer keeps inside itself: each level's comma and
// closing bracket still come out right after the deeper ones close, in every mode.
TEST(Writer, DeepNestingInEveryMode) {
    std::string doc = "1";
    // Each of the 20 rounds wraps the text in an object and an array, giving 40 levels. The
    // trailing ",2" and "z" check that the separators resume after the inner levels close.
    for (int level = 0; level < 20; ++level) doc = R"({"k":[)" + doc + R"(,2],"z":"s"})";
    auto v = parse_text(doc);
    ASSERT_TRUE(v);
    EXPECT_EQ(to_json_text(*v), doc);
    std::string pretty;
    write_value_pretty(pretty, *v);
    EXPECT_EQ(parse_text(pretty).value(), *v);
    std::string canonical;
    Writer w(canonical, Writer::Canonical{});
    w.value(*v);
    // Canonical output must report itself complete after the whole value and match the compact
    // text byte for byte.
    EXPECT_TRUE(w.canonical_complete());
    EXPECT_EQ(canonical, doc);
}

TEST(Writer, RoundTripsThroughTheReader) {
    // -0.0 must keep its sign. 18446744073709551616.0 is one past the unsigned 64-bit maximum, so
    // it has to stay a float.
    const char* docs[] = {
        R"([0.1,-0.0,1e+300,5e-324,1.0,-1.5e-7,18446744073709551616.0])",
        R"({"\u0000":"\u001f\"\\","é":"😀"})",
    };
    for (const char* doc : docs) {
        auto v = parse_text(doc);
        ASSERT_TRUE(v) << doc;
        auto again = parse_text(to_json_text(*v));
        ASSERT_TRUE(again) << to_json_text(*v);
        EXPECT_EQ(*again, *v) << doc;
        // Writing the reparsed value must give the same text again, so output is stable after one
        // round.
        EXPECT_EQ(to_json_text(*again), to_json_text(*v));
    }
}

}  // namespace
