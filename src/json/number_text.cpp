/*
 * Turns doubles and integers into decimal text. shortest() takes the shortest round-trip digits
 * and the decimal exponent from std::to_chars' scientific output. append_double lays these out in
 * the writer's form, and the ECMAScript functions lay them out as RFC 8785 does. Both paths share
 * put_exponent for exponent notation. ecmascript_layout serves both the bounded and the padded
 * writers; the two differ only in how a run of digits is copied.
 */
#include "json/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ozra::json {

namespace {

// The shortest digits that read back as |d| (d finite, non-zero), and the decimal
// exponent of the first digit: |d| = d1.d2...dn * 10^exponent.
struct Shortest {
    std::array<char, 24> digits;
    int count = 0;
    int exponent = 0;
};

Shortest shortest(double magnitude) {
    // Laid out as printf's %e: one digit, the others after a point, 'e', a sign, at least
    // two digits of exponent.
    std::array<char, 40> buf;
    // to_chars with a format but no precision gives the shortest digits that read back exactly.
    // For example, 1500.0 comes out as "1.5e+03".
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::scientific);
    // Searches backward from the end for the 'e'. In "1.5e+03" it sits at index 3.
    const char* e = res.ptr - 1;
    while (*e != 'e') --e;
    Shortest s;
    s.digits[0] = buf[0];
    s.count = 1;
    // Digits follow only when a point does. "1e+16" has its 'e' at index 1, so nothing is copied.
    // "1.5e+03" copies one digit, making count 2.
    if (e - buf.data() > 2) {  // d.ddd
        const auto more = static_cast<std::size_t>(e - buf.data() - 2);
        std::memcpy(s.digits.data() + 1, buf.data() + 2, more);
        s.count += static_cast<int>(more);
    }
    // Scientific output never ends its digits in 0 except for the single digit "0", which
    // this function never sees.
    while (s.count > 1 && s.digits[static_cast<std::size_t>(s.count - 1)] == '0') --s.count;
    // The exponent is read to the end of the output, so "+03" gives 3 and "-07" gives -7.
    const char* p = e + 1;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int exponent = 0;
    for (; p < res.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    s.exponent = negative ? -exponent : exponent;
    return s;
}

void append_digits(std::string& out, const Shortest& s, int from, int to) {
    out.append(s.digits.data() + from, static_cast<std::size_t>(to - from));
}

std::string_view digits_of(const Shortest& s) {
    return std::string_view(s.digits.data(), static_cast<std::size_t>(s.count));
}

char* put(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

char* put_zeros(char* p, int n) {
    std::memset(p, '0', static_cast<std::size_t>(n));
    return p + n;
}

// d.ddde+X / d.ddde-X for the number D.DDD x 10^exponent.
char* put_exponent(char* p, std::string_view digits, int exponent) {
    *p++ = digits[0];
    if (digits.size() > 1) {
        *p++ = '.';
        p = put(p, digits.substr(1));
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    // The sign was written above, so only the magnitude is printed. A double's decimal exponent
    // has at most three digits, which fits the eight bytes allowed.
    return std::to_chars(p, p + 8, exponent < 0 ? -exponent : exponent).ptr;
}

void append_exponent(std::string& out, std::string_view digits, int exponent) {
    char buf[kNumberTextMax];
    out.append(buf, put_exponent(buf, digits, exponent));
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
    // The sign is written first, so every layout below keeps it, and -0.0 gives "-0.0".
    if (std::signbit(d)) out.push_back('-');
    double m = std::fabs(d);
    if (m == 0) {
        out.append("0.0");
        return;
    }
    Shortest s = shortest(m);
    const int e = s.exponent;
    const int n = s.count;
    // Decimal exponents outside -5..15 use exponent form. For example, 1e16 (digits "1", e 16)
    // gives "1e+16", and 1.5e-7 gives "1.5e-7".
    if (e < -5 || e > 15) {
        append_exponent(out, digits_of(s), e);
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
    char buf[kNumberTextMax];
    out.append(buf, write_ecmascript(buf, d));
}

char* write_ecmascript(char* at, double d) {
    // ECMAScript writes both zeros as "0", so the sign of -0 is dropped.
    if (d == 0) {  // +0 and -0
        *at = '0';
        return at + 1;
    }
    Shortest s = shortest(std::fabs(d));
    // The layout takes 0.DIGITS x 10^point, one above the scientific exponent. For example, 1.5e3
    // becomes 0.15 x 10^4, so point is 4.
    return write_ecmascript_digits(at, d < 0, digits_of(s), s.exponent + 1);
}

void append_ecmascript_digits(std::string& out, bool negative, std::string_view digits, int point) {
    char buf[kNumberTextMax];
    out.append(buf, write_ecmascript_digits(buf, negative, digits, point));
}

namespace {

// The ECMAScript layout of 0.DIGITS x 10^point. Padded: the digits may be read, and the
// output written, 32 bytes past where a copy starts, so every copy is one block.
template <bool Padded>
char* ecmascript_layout(char* p, bool negative, std::string_view digits, int point) {
    if (negative) *p++ = '-';
    const int k = static_cast<int>(digits.size());
    const int n = point;
    const auto part = [&](int from, int to) {
        if constexpr (Padded) {
            // Copies a full 32 bytes, but p advances only by to - from. Any extra bytes lie past
            // the returned end or are overwritten by what follows.
            std::memcpy(p, digits.data() + from, 32);
            return p + (to - from);
        } else {
            return put(p, digits.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
        }
    };
    // An integral value gets trailing zeros and no point. Digits "15" with point 4 give "1500",
    // and point 21 is the last written plainly.
    if (k <= n && n <= 21) {
        p = part(0, k);
        return put_zeros(p, n - k);
    }
    // The point falls inside the digits. "12345" with point 3 gives "123.45".
    if (0 < n && n <= 21) {
        p = part(0, n);
        *p++ = '.';
        return part(n, k);
    }
    // Small values get zeros after "0.". "15" with point -2 is 0.0015: "0.", two zeros, then "15".
    // Point -5 gives six digits after the point, the smallest plain layout.
    if (-6 < n && n <= 0) {
        p = put(p, "0.");
        p = put_zeros(p, -n);
        return part(0, k);
    }
    // Everything else is 1e21 and above or below 1e-6. "1" with point 22 gives "1e+21".
    return put_exponent(p, digits, n - 1);
}

}  // namespace

char* write_ecmascript_digits(char* p, bool negative, std::string_view digits, int point) {
    return ecmascript_layout<false>(p, negative, digits, point);
}

char* write_ecmascript_digits_padded(char* p, bool negative, std::string_view digits, int point) {
    return ecmascript_layout<true>(p, negative, digits, point);
}

}  // namespace ozra::json
