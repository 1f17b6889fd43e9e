// The scan for the first byte of a JSON string that needs an escape (quotation mark,
// backslash, control byte) against a byte-by-byte reference: every length, start and
// place, the bytes next to the special ones chosen to catch carries between bytes. And the
// comparison of short texts that the key and name lookups use.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/string_scan.hpp"

namespace {

std::size_t reference(const std::string& s, std::size_t i) {
    for (; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c < 0x20) return i;
    }
    return s.size();
}

TEST(JsonStringScan, FindsTheFirstSpecialByteFromAnyStart) {
    // Specials, their neighbours in value (one above, one below) and high bytes.
    const std::string alphabet = std::string("\"\\\x00\x01\x1f !#[]\x7f\x80\xff" "az09", 18);
    std::mt19937 rng(26);
    for (int round = 0; round < 20000; ++round) {
        const std::size_t n = rng() % 40;
        std::string s(n, 'x');
        const int specials = static_cast<int>(rng() % 4);
        for (std::size_t k = 0; k < n; ++k)
            if (rng() % 8 < static_cast<unsigned>(specials)) s[k] = alphabet[rng() % alphabet.size()];
        for (std::size_t start = 0; start <= n; ++start)
            ASSERT_EQ(ozra::json::find_string_special(s, start), reference(s, start)) << round << " " << start;
    }
}

// The in-register comparison of short texts against memcmp: every length up to past the
// word-sized ones, equal and differing in each single byte.
TEST(JsonStringScan, ComparesShortBytesAsMemcmpDoes) {
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string a(n, 'k'), b(n, 'k');
        for (std::size_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<char>('a' + i % 26);
        EXPECT_TRUE(ozra::json::same_short_bytes(a.data(), b.data(), n)) << n;
        EXPECT_TRUE(ozra::json::same_text(a, b)) << n;
        for (std::size_t i = 0; i < n; ++i) {
            std::string c = b;
            c[i] = static_cast<char>(c[i] ^ 0x80);
            EXPECT_FALSE(ozra::json::same_short_bytes(a.data(), c.data(), n)) << n << " " << i;
        }
        EXPECT_FALSE(ozra::json::same_text(a, b + "k")) << n;
    }
}

}  // namespace
