// The decoder's account of bytes that are not UTF-8 (checked against Python's own decoder
// in the Python tests of the functions that report it).
#include <gtest/gtest.h>

#include <string>

#include "platform/utf8_error.hpp"

namespace {

using ozra::platform::utf8_error_text;

TEST(PlatformUtf8Error, Texts) {
    EXPECT_EQ(utf8_error_text("plain \xC3\xA9 \xF0\x9F\x98\x80"), std::nullopt);
    EXPECT_EQ(utf8_error_text("\xFF"), "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(utf8_error_text("ab\x80"), "invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_EQ(utf8_error_text("\xC0\xAF"), "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(utf8_error_text("\xE0\x80\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(utf8_error_text("\xED\xA0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(utf8_error_text("x\xE2\x82("), "invalid utf-8 sequence of 2 bytes from index 1");
    EXPECT_EQ(utf8_error_text("\xF0\x9F\x98("), "invalid utf-8 sequence of 3 bytes from index 0");
    EXPECT_EQ(utf8_error_text("\xF4\x90\x80\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(utf8_error_text("ok\xE2\x82"), "incomplete utf-8 byte sequence from index 2");
    EXPECT_EQ(utf8_error_text("\xF0"), "incomplete utf-8 byte sequence from index 0");
}

}  // namespace
