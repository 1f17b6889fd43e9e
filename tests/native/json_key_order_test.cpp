// UTF-16 key order computed on UTF-8 bytes, against the order built the plain way: each
// key turned into its UTF-16 code units, the unit sequences compared, ties by bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "json/key_order.hpp"
#include "json/utf8.hpp"

namespace {

using namespace ozra::json;

std::u16string units_of(std::string_view key) {
    std::u16string out;
    for (std::size_t i = 0; i < key.size();) {
        const std::size_t len = utf8_sequence_length(key, i);
        if (len == 0) {  // a byte that starts no sequence stands for itself
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(key[i++])));
            continue;
        }
        std::uint32_t cp = utf8_decode(key, i, len);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

bool reference_less(std::string_view a, std::string_view b) {
    const std::u16string ua = units_of(a), ub = units_of(b);
    if (ua != ub) return ua < ub;
    return a < b;
}

// Characters from every plane, edges of the ranges whose UTF-16 order differs included.
std::string random_character(std::mt19937_64& rng) {
    static constexpr std::uint32_t kEdges[] = {0x0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xEFFF, 0xF000, 0xFFFF,
                                               0x10000, 0x1F600, 0x2FFFF, 0x10FFFF};
    static constexpr std::uint32_t kRanges[][2] = {{0x20, 0x7E},       {0x80, 0x7FF},     {0x800, 0xD7FF},
                                                   {0xE000, 0xFFFF},   {0x10000, 0x1FFFF}, {0x20000, 0x3FFFF},
                                                   {0xE0000, 0x10FFFF}};
    std::uint32_t cp;
    if (rng() % 4 == 0) {
        cp = kEdges[rng() % std::size(kEdges)];
    } else {
        const auto& r = kRanges[rng() % std::size(kRanges)];
        cp = r[0] + static_cast<std::uint32_t>(rng() % (r[1] - r[0] + 1));
    }
    std::string out;
    append_utf8(out, cp);
    return out;
}

// Bytes that are not UTF-8 on their own: continuations, leads without their rest, bytes
// that never occur.
std::string random_stray_byte(std::mt19937_64& rng) {
    static constexpr unsigned char kBytes[] = {0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED,
                                               0xEE, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    return std::string(1, static_cast<char>(kBytes[rng() % std::size(kBytes)]));
}

std::string random_text(std::mt19937_64& rng, std::size_t max_characters, bool utf8_only) {
    std::string out;
    const std::size_t n = rng() % (max_characters + 1);
    for (std::size_t i = 0; i < n; ++i) out += !utf8_only && rng() % 6 == 0 ? random_stray_byte(rng) : random_character(rng);
    return out;
}

// Two keys, often sharing a prefix of any length, so that they first differ inside and
// past the first eight bytes and inside characters.
std::pair<std::string, std::string> random_pair(std::mt19937_64& rng, bool utf8_only) {
    const std::string shared = random_text(rng, 5, utf8_only);
    std::string a = shared + random_text(rng, 3, utf8_only), b = shared + random_text(rng, 3, utf8_only);
    if (rng() % 8 == 0) b = a.substr(0, rng() % (a.size() + 1));  // one starts the other
    return {a, b};
}

TEST(JsonKeyOrder, Utf16KeyLessIsUnitOrderOnAnyBytes) {
    std::mt19937_64 rng(34);
    for (int i = 0; i < 200000; ++i) {
        const auto [a, b] = random_pair(rng, false);
        ASSERT_EQ(utf16_key_less(a, b), reference_less(a, b)) << testing::PrintToString(a) << " " << testing::PrintToString(b);
    }
}

TEST(JsonKeyOrder, PrefixesAndBytesOfUtf8KeysGiveUnitOrder) {
    std::mt19937_64 rng(35);
    for (int i = 0; i < 200000; ++i) {
        const auto [a, b] = random_pair(rng, i % 2 == 0);
        const KeyOrder oa = key_order(a), ob = key_order(b);
        ASSERT_EQ(oa == KeyOrder::Units, !valid_utf8(a));
        const bool expected = reference_less(a, b);
        ASSERT_EQ(key_less(a, key_sort_prefix(a, oa), oa, b, key_sort_prefix(b, ob), ob), expected)
            << testing::PrintToString(a) << " " << testing::PrintToString(b);
        if (oa != KeyOrder::Units && ob != KeyOrder::Units) {
            ASSERT_EQ(utf8_key_less(a, b), expected);
            ASSERT_EQ(oa == KeyOrder::Bytes, !needs_utf16_order(a));
        }
    }
}

struct OrderCase {
    std::string_view a, b;
    bool a_first;
};

class JsonKeyOrderCases : public testing::TestWithParam<OrderCase> {};

TEST_P(JsonKeyOrderCases, AsUtf16UnitsSortThem) {
    const OrderCase& c = GetParam();
    EXPECT_EQ(utf16_key_less(c.a, c.b), c.a_first);
    EXPECT_EQ(utf16_key_less(c.b, c.a), !c.a_first && c.a != c.b);
    const KeyOrder oa = key_order(c.a), ob = key_order(c.b);
    EXPECT_EQ(key_less(c.a, key_sort_prefix(c.a, oa), oa, c.b, key_sort_prefix(c.b, ob), ob), c.a_first);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonKeyOrderCases,
    testing::Values(
        OrderCase{"\xF0\x9F\x98\x80", "\xEE\x80\x80", true},            // U+1F600 (D83D DE00) before U+E000
        OrderCase{"\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF", true},            // U+10FFFF before U+FFFF
        OrderCase{"\xED\x9F\xBF", "\xF0\x90\x80\x80", true},            // U+D7FF before U+10000
        OrderCase{"key\xF0\x9F\x98\x80", "key\xEE\x80\x80x", true},     // past a shared prefix
        OrderCase{"12345678\xEE\x80\x80", "12345678\xF0\x9F\x98\x80", false},  // past eight bytes
        OrderCase{"a", "a\xF0\x9F\x98\x80", true},                      // a key before its extensions
        OrderCase{"\xC2\x80", "\xC2", true},                            // unit 0x80 before the stray 0xC2
        OrderCase{"\xC3\x83", "\xC3", false},                           // the same unit: by the bytes
        OrderCase{"\xEE\x80", "\xF0", true},                            // stray bytes: by their values
        OrderCase{"same", "same", false}));

}  // namespace
