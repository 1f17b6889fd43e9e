#include "json/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ozra::json {

namespace {

// The shortest digits that read back as |d| (d finite, non-zero), and the decimal
// exponent of the first digit: |d| = 0.d1d2...dn * 10^(exponent + 1).
struct Shortest {
    std::array<char, 24> digits{};
    int count = 0;
    int exponent = 0;
};

Shortest shortest(double magnitude) {
    std::array<char, 40> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::scientific);
    Shortest s;
    const char* p = buf.data();
    for (; p < res.ptr && *p != 'e'; ++p)
        if (*p != '.') s.digits[static_cast<std::size_t>(s.count++)] = *p;
    // Scientific output never ends its digits in 0 except for the single digit "0", which
    // this function never sees.
    while (s.count > 1 && s.digits[static_cast<std::size_t>(s.count - 1)] == '0') --s.count;
    if (p < res.ptr) {
        ++p;  // 'e'
        std::from_chars(p + (*p == '+' ? 1 : 0), res.ptr, s.exponent);
    }
    return s;
}

void append_digits(std::string& out, const Shortest& s, int from, int to) {
    out.append(s.digits.data() + from, static_cast<std::size_t>(to - from));
}

void append_exponent(std::string& out, const Shortest& s) {
    out.push_back(s.digits[0]);
    if (s.count > 1) {
        out.push_back('.');
        append_digits(out, s, 1, s.count);
    }
    out.push_back('e');
    out.push_back(s.exponent < 0 ? '-' : '+');
    append_u64(out, static_cast<std::uint64_t>(std::abs(s.exponent)));
}

}  // namespace

void append_u64(std::string& out, std::uint64_t n) {
    std::array<char, 24> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), n);
    out.append(buf.data(), res.ptr);
}

void append_i64(std::string& out, std::int64_t n) {
    std::array<char, 24> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), n);
    out.append(buf.data(), res.ptr);
}

void append_double(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    if (std::signbit(d)) out.push_back('-');
    double m = std::fabs(d);
    if (m == 0) {
        out.append("0.0");
        return;
    }
    Shortest s = shortest(m);
    const int e = s.exponent;
    const int n = s.count;
    if (e < -5 || e > 15) {
        append_exponent(out, s);
    } else if (e < 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-e - 1), '0');
        append_digits(out, s, 0, n);
    } else if (e <= n - 2) {
        append_digits(out, s, 0, e + 1);
        out.push_back('.');
        append_digits(out, s, e + 1, n);
    } else {
        append_digits(out, s, 0, n);
        out.append(static_cast<std::size_t>(e - n + 1), '0');
        out.append(".0");
    }
}

std::string double_text(double d) {
    std::string out;
    append_double(out, d);
    return out;
}

void append_ecmascript(std::string& out, double d) {
    if (d == 0) {  // +0 and -0
        out.push_back('0');
        return;
    }
    if (d < 0) out.push_back('-');
    Shortest s = shortest(std::fabs(d));
    const int k = s.count;
    const int n = s.exponent + 1;  // position of the decimal point after the first digit
    if (k <= n && n <= 21) {
        append_digits(out, s, 0, k);
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        append_digits(out, s, 0, n);
        out.push_back('.');
        append_digits(out, s, n, k);
    } else if (-6 < n && n <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-n), '0');
        append_digits(out, s, 0, k);
    } else {
        append_exponent(out, s);
    }
}

}  // namespace ozra::json
