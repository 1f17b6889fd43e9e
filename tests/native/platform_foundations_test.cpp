// The clock's text, the White_Space trims and the embedded documents.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdio>
#include <string>

#include "platform/clock.hpp"
#include "platform/embedded_data.hpp"
#include "platform/white_space.hpp"

namespace {

using namespace ozra::platform;

// One case: a whole-second count since the epoch and the exact text expected for it; the count is
// unsigned, so no reading before 1970 is tried here.
struct ClockCase {
    std::uint64_t seconds;
    const char* text;
};

class ClockText : public ::testing::TestWithParam<ClockCase> {};

// Each case compares the whole formatted text, so a wrong separator, padding or calendar field
// fails it.
TEST_P(ClockText, FormatsUtc) { EXPECT_EQ(rfc3339_utc(GetParam().seconds), GetParam().text); }

// Leap rules of 2000 (divisible by 400), 2024 and 2100 (not a leap year), and a year past 9999.
INSTANTIATE_TEST_SUITE_P(Dates, ClockText,
                         ::testing::Values(ClockCase{0, "1970-01-01T00:00:00Z"}, ClockCase{86399, "1970-01-01T23:59:59Z"},
                                           ClockCase{951782400, "2000-02-29T00:00:00Z"},
                                           ClockCase{1709164800, "2024-02-29T00:00:00Z"},
                                           ClockCase{4102444799, "2099-12-31T23:59:59Z"},
                                           ClockCase{4102444800, "2100-01-01T00:00:00Z"},
                                           ClockCase{4107542400, "2100-03-01T00:00:00Z"},
                                           ClockCase{253402300800, "10000-01-01T00:00:00Z"}));

// Only the shape is checked, since the value changes: 20 characters with separators at fixed
// places, which assumes a four-digit year.
TEST(Clock, NowHasTheFixedForm) {
    const std::string now = now_rfc3339();
    ASSERT_EQ(now.size(), 20u);
    EXPECT_EQ(now[4], '-');
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now[19], 'Z');
}

TEST(WhiteSpace, TrimsUnicodeBlanksOnly) {
    // Blanks on both ends, multi-byte ones included, are cut while the space inside stays.
    EXPECT_EQ(trim_unicode_white_space("\xC2\xA0 a b\t\xE2\x80\xA8\xE3\x80\x80"), "a b");
    // U+FEFF and U+200B are not White_Space.
    EXPECT_EQ(trim_unicode_white_space("\xEF\xBB\xBF x"), "\xEF\xBB\xBF x");
    EXPECT_EQ(trim_unicode_white_space("x\xE2\x80\x8B"), "x\xE2\x80\x8B");
    // An empty string counts as blank, while a lone byte that is not valid UTF-8 does not.
    EXPECT_TRUE(is_unicode_blank("\v\f \xC2\x85"));
    EXPECT_TRUE(is_unicode_blank(""));
    EXPECT_FALSE(is_unicode_blank("\xFF"));
    // The ASCII trim cuts only ASCII blanks, here the trailing space, CR and LF, and keeps the
    // leading multi-byte one.
    EXPECT_EQ(trim_ascii_white_space("\xC2\xA0 x \r\n"), "\xC2\xA0 x");
}

// The embedded root is pinned by its size and its SHA-256, so any changed byte fails.
TEST(EmbeddedData, HoldsThePinnedRootsByteForByte) {
    const auto root = embedded_file("tsa/Free_TSA_Root_CA.der");
    ASSERT_TRUE(root.has_value());
    ASSERT_EQ(root->size(), 2051u);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(root->data()), root->size(), digest);
    std::string hex;
    for (unsigned char b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    EXPECT_EQ(hex, "a6379e7cecc05faa3cbf076013d745e327bbbaa38c0b9af22469d4701d18aabc");
    // Files that are not embedded give no value.
    EXPECT_FALSE(embedded_file("README.md").has_value());
    EXPECT_FALSE(embedded_file("tsa/SHA256SUMS").has_value());
}

}  // namespace
