// How deep a JSON text nests: strings (escaped quotes and brackets inside them) do not
// count, and the measure agrees with the reader's limit of 127 open levels.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "json/nesting.hpp"
#include "json/record.hpp"

namespace {

using ozra::json::nesting_depth;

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

}  // namespace
