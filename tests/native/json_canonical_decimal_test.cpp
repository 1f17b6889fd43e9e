// The shortest digits of a long decimal's nearest double, found without converting,
// against the conversion itself: std::from_chars to the nearest double, then
// std::to_chars's shortest digits. Every input in range must give the conversion's digits;
// inputs out of range must be refused.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "json/decimal_shortest.hpp"

namespace {

namespace json = ozra::json;

struct Counts {
    long checked = 0;
    long taken = 0;
};

// The conversion's answer for d x 10^q: its digits and the exponent of their last one.
bool conversion(std::uint64_t d, int q, std::string& digits, int& exponent) {
    char in[64];
    const int n = std::snprintf(in, sizeof in, "%llue%d", static_cast<unsigned long long>(d), q);
    double x = 0;
    const auto read = std::from_chars(in, in + n, x);
    if (read.ec != std::errc() || !std::isfinite(x) || x == 0) return false;
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const char* e = res.ptr - 1;
    while (*e != 'e') --e;
    digits.assign(1, buf[0]);
    if (e - buf > 2) digits.append(buf + 2, static_cast<std::size_t>(e - buf - 2));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int power = 0;
    const char* p = e + 1;
    if (*p == '+') ++p;
    std::from_chars(p, res.ptr, power);
    exponent = power - static_cast<int>(digits.size()) + 1;
    return true;
}

void check(std::uint64_t d, int q, Counts& counts) {
    const auto got = json::shortest_of_decimal(d, q);
    const bool in_range = d > 0 && d < 100'000'000'000'000'000ULL && q >= -27 && q <= 27;
    ASSERT_EQ(got.has_value(), in_range) << d << "e" << q;
    if (!got) return;
    std::string digits;
    int exponent = 0;
    ASSERT_TRUE(conversion(d, q, digits, exponent)) << d << "e" << q;
    ++counts.checked;
    ASSERT_EQ(std::to_string(got->digits), digits) << d << "e" << q;
    ASSERT_EQ(got->exponent, exponent) << d << "e" << q;
    ++counts.taken;
}

// A decimal spelling ("1.2345e-7", "-0.5") as d x 10^q with d free of trailing zeros;
// spellings of more than 19 digits are skipped.
void check_text(const char* text, Counts& counts) {
    std::uint64_t d = 0;
    int digits = 0, fraction = 0;
    bool in_fraction = false;
    const char* p = text;
    if (*p == '-') ++p;
    for (; *p != 0 && *p != 'e'; ++p) {
        if (*p == '.') {
            in_fraction = true;
            continue;
        }
        if (in_fraction) ++fraction;
        if (digits == 0 && *p == '0') continue;
        if (++digits > 19) return;
        d = d * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    if (d == 0) return;
    int q = (*p == 'e' ? std::atoi(p + 1) : 0) - fraction;
    while (d % 10 == 0) {
        d /= 10;
        ++q;
    }
    check(d, q, counts);
}

// Random doubles across the range, spelled shortest and to 15, 16 and 17 digits; the
// points halfway to their neighbours (held exactly in long double where it is wider), to
// 16, 17 and 26 digits; random digit strings of 16 and 17 digits; doubles near powers of
// two, where the gap below is half the gap above.
TEST(JsonCanonicalDecimal, MatchesTheConversionOnRandomInputs) {
    std::mt19937_64 rng(8785);
    Counts counts;
    char buf[80];
    const auto spell = [&](const char* format, auto value) {
        std::snprintf(buf, sizeof buf, format, value);
        check_text(buf, counts);
    };
    for (int round = 0; round < 40000 && !HasFatalFailure(); ++round) {
        const double mantissa = std::ldexp(static_cast<double>(rng() >> 11), -53) + 0.5;
        const double x = std::ldexp(mantissa, static_cast<int>(rng() % 260) - 100);
        const auto shortest = std::to_chars(buf, buf + sizeof buf - 1, x, std::chars_format::scientific);
        *shortest.ptr = 0;
        check_text(buf, counts);
        spell("%.16e", x);
        spell("%.15e", x);
        spell("%.14e", x);
        const long double mid = (static_cast<long double>(x) + static_cast<long double>(std::nextafter(x, INFINITY))) / 2;
        spell("%.16Le", mid);
        spell("%.15Le", mid);
        spell("%.25Le", mid);
        std::uint64_t d = rng() % 90'000'000'000'000'000ULL + 10'000'000'000'000'000ULL;
        if (rng() & 1) d /= 10;
        check(d, static_cast<int>(rng() % 59) - 29, counts);
        const double two = std::ldexp(1.0, static_cast<int>(rng() % 260) - 100);
        for (const double y : {two, std::nextafter(two, 0.0), std::nextafter(two, INFINITY)}) {
            spell("%.16e", y);
            spell("%.15e", y);
            const long double below = (static_cast<long double>(y) + static_cast<long double>(std::nextafter(y, 0.0))) / 2;
            spell("%.16Le", below);
            spell("%.15Le", below);
        }
    }
    // Most of these are in range: the test would prove little if they were not.
    EXPECT_GT(counts.taken, 300000);
}

// 2^53's neighbours (where a 16-digit integer stops being exact), powers of ten and their
// neighbours, the exponent range's edges, doubles whose shortest spellings are an exact tie
// between two candidates of equal length (2^k + a quarter: 1125899906842624.25 prints
// 1125899906842624.2, the even one), and decimals exactly halfway between two doubles.
TEST(JsonCanonicalDecimal, MatchesTheConversionAtTheEdges) {
    Counts counts;
    for (std::uint64_t d = 9'007'199'254'740'980ULL; d < 9'007'199'254'741'010ULL; ++d)
        for (const int q : {-28, -27, -23, -22, -16, -1, 0, 1, 7, 22, 23, 27, 28}) check(d, q, counts);
    std::uint64_t ten = 1;
    for (int k = 0; k <= 17; ++k, ten *= 10)
        for (int q = -29; q <= 29; ++q) {
            check(ten, q, counts);
            check(ten - 1 == 0 ? 1 : ten - 1, q, counts);
            check(ten + 1, q, counts);
        }
    char buf[80];
    for (int k = 40; k < 53; ++k)
        for (int quarter = 1; quarter < 8; ++quarter) {
            const double y = std::ldexp(1.0, k) + quarter * std::ldexp(1.0, k - 52);
            for (const char* format : {"%.16e", "%.15e", "%.20e"}) {
                std::snprintf(buf, sizeof buf, format, y);
                check_text(buf, counts);
            }
        }
    // Exact ties when reading: n + 1/2 between the doubles n and n + 1 of [2^52, 2^53),
    // which reads as the even one.
    std::mt19937_64 rng(53);
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t n = (std::uint64_t{1} << 52) + rng() % (std::uint64_t{1} << 52);
        check(10 * n + 5, -1, counts);
    }
    for (const std::uint64_t n : {std::uint64_t{1} << 52, (std::uint64_t{1} << 53) - 1}) {
        check(10 * n + 5, -1, counts);
        check(10 * n - 5, -1, counts);
    }
    check(0, -5, counts);
    EXPECT_GT(counts.taken, 3000);
}

}  // namespace
