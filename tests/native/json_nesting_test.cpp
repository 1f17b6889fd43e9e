// How deep a JSON text nests: strings (escaped quotes and brackets inside them) do not
// count, and the measure agrees with the reader's limit of 127 open levels. How many values
// it holds: as many as the reader builds, a container once whatever it holds (an empty one
// too) and a member's name not at all.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "json/nesting.hpp"
#include "json/record.hpp"

namespace {

using ozra::json::nesting_depth;
using ozra::json::value_count_bound;

// The values of a value read: itself and those it holds.
std::size_t values_in(const ozra::json::Value& value) {
    std::size_t values = 1;
    if (value.is_array())
        for (const ozra::json::Value& element : value.as_array()) values += values_in(element);
    if (value.kind() == ozra::json::Value::Kind::Object)
        for (const ozra::json::Member& member : value.as_object()) values += values_in(member.value);
    return values;
}

TEST(JsonNesting, CountsOpenArraysAndObjectsOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t depth;
    };
    for (const Case& c : {Case{"1", 0}, Case{R"("[{[")", 0}, Case{"[]", 1}, Case{"{}", 1},
                          Case{R"([[1],{"a":[2,{"b":[]}]}])", 5}, Case{R"({"k\"[":"]\\","v":[[]]})", 3},
                          Case{R"(["\\",[]])", 2}, Case{R"([[],[],[]])", 2}}) {
        EXPECT_EQ(nesting_depth(c.text), c.depth) << c.text;
    }
}

TEST(JsonNesting, AgreesWithTheReadersLimit) {
    for (std::size_t depth : {126u, 127u, 128u}) {
        const std::string text = std::string(depth - 1, '[') + R"({"a":"]"})" + std::string(depth - 1, ']');
        EXPECT_EQ(nesting_depth(text), depth);
        EXPECT_EQ(ozra::json::parse_bytes(text).has_value(), depth <= 127) << depth;
    }
}

TEST(JsonValueCount, OnePerValueAContainerOnceWhateverItHolds) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    for (const Case& c : {Case{"1", 1}, Case{R"("a,b:[{")", 1}, Case{"[]", 1}, Case{"{}", 1}, Case{"[ ]", 1},
                          Case{"{\n}", 1}, Case{"[1,2,3]", 4}, Case{R"({"a":1,"b":[true,null]})", 5},
                          Case{R"({"k\",":"]\\","v":[[]]})", 4}, Case{R"([ "" , "" , { "x" : [ 0 ] } ])", 6},
                          Case{R"([[],[],[]])", 4}, Case{R"([{},[{}],{"a":[]}])", 6}, Case{R"(["]"])", 2},
                          Case{R"({"":[]})", 2}}) {
        EXPECT_EQ(value_count_bound(c.text), c.count) << c.text;
        const auto read = ozra::json::parse_bytes(c.text);
        ASSERT_TRUE(read.has_value()) << c.text;
        EXPECT_EQ(values_in(*read), c.count) << c.text;
    }
}

}  // namespace
