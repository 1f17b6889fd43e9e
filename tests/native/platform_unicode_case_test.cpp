// Unicode lower-casing against Python's str.lower (the full default mapping, final sigma
// included), and what happens to bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "platform/ascii_case.hpp"
#include "platform/unicode_case.hpp"
#include "python_oracle.hpp"

namespace {

using ozra::platform::ascii_lower;
using ozra::platform::unicode_lower;

class LowerLikePython : public ::testing::TestWithParam<const char*> {};

TEST_P(LowerLikePython, SameText) {
    const std::string text = GetParam();
    const auto theirs = ozra::test::python_run("result = text.decode().lower()", {{"text", text}});
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(unicode_lower(text), *theirs) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, LowerLikePython,
    ::testing::Values("IGNORE Previous INSTRUCTIONS", "",
                      "\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C",  // ÀÉÎÕÜ
                      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91",  // ΟΔΟΣ ΣΑ: final and medial sigma
                      "\xC4\xB0stanbul",                              // İ becomes i + U+0307
                      "\xE1\xBA\x9E",                                 // capital sharp s
                      "\xE2\x84\xAA" "ELVIN",                        // Kelvin sign becomes k
                      "\xC7\x85",                                     // title-case dz digraph
                      "\xE2\x85\xAB",                                 // roman numeral twelve
                      "\xE1\x8E\xA0",                                 // Cherokee letter
                      "\xF0\x90\x90\x80",                             // Deseret capital (four bytes)
                      "\xEF\xBC\xA1\xEF\xBC\xA2 x"));                 // full-width A B

TEST(UnicodeLower, KeepsBytesThatAreNotUtf8) {
    EXPECT_EQ(unicode_lower("A\xFF" "B\xC3\x89\xC3"), "a\xFF" "b\xC3\xA9\xC3");
    EXPECT_EQ(unicode_lower("\xED\xA0\x80Z\xF4\x90\x80\x80"), "\xED\xA0\x80z\xF4\x90\x80\x80");
    EXPECT_EQ(unicode_lower(std::string("N\0M", 3)), std::string("n\0m", 3));
}

TEST(AsciiLower, ChangesOnlyAtoZ) {
    EXPECT_EQ(ascii_lower("Zip_Code \xC3\x89 @[`{"), "zip_code \xC3\x89 @[`{");
}

}  // namespace
