// Numbers through the one-pass canonicalizer against the general road (the reader's
// nearest double, then its shortest digits laid out as ECMAScript does): the same bytes
// for every spelling of every number, whichever road the one-pass code takes for it.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "json/canonical.hpp"
#include "json/canonical_text.hpp"
#include "json/record.hpp"

namespace {

namespace json = ozra::json;

std::string general_road(const std::string& text) {
    auto value = json::parse_text(text);
    EXPECT_TRUE(value.has_value()) << text;
    if (!value) return {};
    auto bytes = json::raw_canonical_bytes(*value);
    EXPECT_TRUE(bytes.has_value()) << text;
    return bytes ? *bytes : std::string();
}

// Alone in an array, and after other text (the one-pass code reads digits in words that
// may start before the number).
void expect_same(const std::string& number) {
    for (const std::string& text : {"[" + number + "]", "[\"0123456789.0123456789\", " + number + "]"}) {
        auto fast = json::canonical_from_text(text);
        if (!fast) continue;  // left to the general road: nothing to compare
        EXPECT_EQ(*fast, general_road(text)) << number;
    }
}

TEST(JsonCanonicalNumbers, HandPickedSpellings) {
    for (const char* n :
         {"0", "-0", "0.0", "-0.0", "0e0", "-0E-5", "0.000e+99", "1", "1.0", "1.50", "10", "100e-2", "0.1", "0.05",
          "-0.000001", "0.0000001", "1e-6", "1e-7", "123456789012345", "1234567890123456", "12345678901234567",
          "999999999999999", "9999999999999999", "1e21", "1e20", "100000000000000000000", "1000000000000000000000",
          "120.5", "1.2e3", "1.2E+3", "12e-1", "0.30000000000000004", "0.3", "3e-1", "123456789012345e-20",
          "1.23456789012345e290", "1.23456789012345e291", "1e-290", "1e-291", "1e-300", "2.2250738585072014e-308",
          "1e308", "1.7976931348623157e308", "5e-324", "4.9e-324", "1e-400", "-1e-400", "1e0005", "1e00005",
          "000", "-12.3400e0002", "0.000000000000000000000000000012345", "98765.4321e-9", "1e22", "123e18",
          "1234e18", "12345678901234e8", "1.5e-7", "-2.5e+25"})
        expect_same(n);
}

// Random spellings: digit counts around the 15-digit edge, zeros before and after, every
// place of the point, exponents near the layout switches and the range edges.
TEST(JsonCanonicalNumbers, GeneratedSpellings) {
    std::mt19937_64 rng(26);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 60000; ++round) {
        std::string digits;
        const int count = pick(1, 19);
        for (int i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + pick(i == 0 ? 1 : 0, 9)));
        const int lead = pick(0, 3) == 0 ? pick(1, 8) : 0;
        const int trail = pick(0, 3) == 0 ? pick(1, 8) : 0;
        std::string body = std::string(static_cast<std::size_t>(lead), '0') + digits +
                           std::string(static_cast<std::size_t>(trail), '0');
        std::string number = pick(0, 1) ? "-" : "";
        const int point = pick(0, static_cast<int>(body.size()));
        std::string integer = body.substr(0, static_cast<std::size_t>(point));
        std::string fraction = body.substr(static_cast<std::size_t>(point));
        while (integer.size() > 1 && integer[0] == '0') integer.erase(0, 1);
        if (integer.empty()) integer = "0";
        number += integer;
        if (!fraction.empty()) number += "." + fraction;
        switch (pick(0, 3)) {
            case 0: break;
            case 1: number += "e" + std::to_string(pick(-30, 30)); break;
            case 2: number += "E+" + std::to_string(pick(0, 320)); break;
            default: number += "e-" + std::to_string(pick(270, 330)); break;
        }
        expect_same(number);
    }
}

// What a printer of shortest digits writes (Python's repr, JavaScript): every double of a
// spread of magnitudes, in both spellings of the exponent.
TEST(JsonCanonicalNumbers, ShortestSpellingsOfDoubles) {
    std::mt19937_64 rng(8785);
    for (int round = 0; round < 40000; ++round) {
        std::uint64_t bits = rng();
        double d;
        static_assert(sizeof d == sizeof bits);
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, d);
        expect_same(std::string(buf, res.ptr));
        res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        if (res.ec == std::errc()) expect_same(std::string(buf, res.ptr));
    }
}

}  // namespace
