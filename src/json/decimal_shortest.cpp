#include "json/decimal_shortest.hpp"

#include <algorithm>
#include <array>
#include <bit>

// Why the result equals reading D = d x 10^q as the nearest double x, then printing x's
// shortest round-trip digits (std::from_chars, then std::to_chars):
//
// 1. Exact arithmetic. The values compared are decimals c x 10^q and reals
//    y = k x 2^(e-2) (the double, its bounds; k < 2^56). For q < 0, in half units of
//    10^q: y is held as floor(2y / 10^q) = k x 5^-q x 2^(e-1-q), shifted (5^27 < 2^63
//    keeps the product inside 128 bits; the shift keeps the floor and a flag for the bits
//    it drops), and c x 10^q is 2c exactly, so a comparison compares two integers (equal
//    only when y's floor is exact). For q >= 0, in units of 2^g with g = min(q, e - 2),
//    both are whole: y is k x 2^(e-2-g) and c x 10^q is c x 5^q x 2^(q-g), each inside
//    128 bits (a product that would not fit is larger than every bound).
//
// 2. The reals that read as a positive normal double x = m x 2^e (2^52 <= m < 2^53) form
//    the interval R(x) between its bounds (4m - 2) x 2^(e-2) (or (4m - 1) x 2^(e-2) when
//    m = 2^52 and a smaller binade exists, where the gap below is half as wide) and
//    (4m + 2) x 2^(e-2). A bound is a tie between two neighbours, which reading rounds to
//    the even m: R(x) holds its bounds when m is even and not when it is odd, so the
//    intervals of consecutive doubles tile the line without overlap. The first guess of x
//    from floating arithmetic is off by at most a few units; moving to the neighbour on
//    the side D lies on until D is in R(x) finds the one double D reads as.
//
// 3. A digit string reads back as x exactly when its value lies in R(x); the shortest
//    printer gives, of the members of R(x) with the fewest significant digits, the one
//    nearest to x (in scientific form it counts characters, but every value here lies
//    between 1e-27 and 1e44, where the exponent always takes two digits, so fewer
//    characters means fewer digits). The members with the fewest digits are the multiples of 10^(q+J) in
//    R(x) for the largest J that has one. R(x) is an interval holding D, so if any
//    multiple of 10^(q+j) lies in it below D, the largest multiple not above D (lo_j)
//    does too, and likewise above D the smallest multiple above it (hi_j): level j has a
//    member exactly when lo_j or hi_j is one. A multiple of 10^(q+j) is a multiple of
//    10^(q+j-1), so the levels with a member are 0..J, and J is the level before the first
//    without (level 0 holds D). R(x) lies inside (x/2, 2x), so it never holds two powers
//    of ten: with d < 10^17, J is at most 17 and level 18 never has a member.
//
// 4. At level J, with s = 10^J: the multiples of s x 10^q in R(x) are a run of
//    consecutive ones around x. Of the two that enclose x, c s 10^q <= x < (c + 1) s 10^q,
//    the nearer is the answer when it lies in R(x); when it does not, every multiple on
//    its side is out too, so the answer is the other one (the run is not empty). The
//    lower one lies below x, so only its lower bound needs checking, and the upper one
//    only its upper bound. (For q >= 0 c is found from d / s in a few exact steps: level
//    J + 1 has no member, so 10 s 10^q is at least the width of R(x), at least 3/4 of a
//    unit of x, while x lies within half a unit of D: x / (s 10^q) is within 7 of d / s.)
//    x
//    exactly halfway makes both equally near: the printer then rounds to nearest, to the
//    even last digit, and so does this. The answer's quotient by s does not end in 0 (a
//    multiple of 10s would be a member of level J + 1): it is the digits, and q + J the
//    exponent of the last one.
//
// Tested against the conversion on random doubles printed shortest and to 16 and 17
// digits, random digit strings, halfway points, powers of two and ten, 2^53's
// neighbours, and the edges of the exponent range.

namespace ozra::json {

namespace {

__extension__ using u128 = unsigned __int128;

constexpr int kMaxScale = 27;

constexpr auto kPow5 = [] {
    std::array<std::uint64_t, kMaxScale + 1> t{};
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 5;
    return t;
}();

constexpr auto kPow10 = [] {
    std::array<std::uint64_t, 19> t{};
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
}();

// Exact as doubles (10^22 < 2^53 x 2^22).
constexpr double kPow10Double[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

int bit_length(u128 v) {
    const auto hi = static_cast<std::uint64_t>(v >> 64);
    const auto lo = static_cast<std::uint64_t>(v);
    return hi != 0 ? 128 - std::countl_zero(hi) : 64 - std::countl_zero(lo);
}

// A real in half units: floor(2y / 10^q), and whether it is exact.
struct Half {
    std::uint64_t floor = 0;
    bool exact = false;
};

// The sign of 2c - y, for the decimal 2c in half units.
int versus(std::uint64_t twice_c, Half y) {
    if (twice_c != y.floor) return twice_c > y.floor ? 1 : -1;
    return y.exact ? 0 : -1;
}

// p x 2^shift in half units of 10^q, for p = k x 5^-q and shift = e - 1 - q (q < 0): the
// real k x 2^(e-2). False when the floor would not fit in 63 bits (far outside the
// numbers this is used for).
[[gnu::always_inline]] inline bool to_half(u128 p, int shift, Half& out) {
    if (shift < 0 && shift > -64) {  // the usual case, in 64-bit halves
        const auto right = static_cast<unsigned>(-shift);
        const auto hi = static_cast<std::uint64_t>(p >> 64), lo = static_cast<std::uint64_t>(p);
        const std::uint64_t floor = (lo >> right) | (hi << (64 - right));
        if ((hi >> right) != 0 || (floor >> 63) != 0) return false;
        out = {floor, (lo << (64 - right)) == 0};
        return true;
    }
    if (shift >= 0) {
        if (bit_length(p) + shift > 63) return false;
        out = {static_cast<std::uint64_t>(p << shift), true};
        return true;
    }
    if (-shift >= 128) {
        out = {0, p == 0};
        return true;
    }
    const u128 r = p >> -shift;
    if (r >> 63 != 0) return false;
    out = {static_cast<std::uint64_t>(r), (r << -shift) == p};
    return true;
}

constexpr std::uint64_t kHidden = std::uint64_t{1} << 52;

// The double's significand m, exponent e (x = m x 2^e) and the significand factor of its
// lower bound (4m - 2, or 4m - 1 where the gap below is half as wide), from its bits; false
// for what is not a positive normal double.
bool unpack(std::uint64_t bits, std::uint64_t& m, int& e, std::uint64_t& k_lower) {
    const auto biased = static_cast<int>(bits >> 52);
    if (biased == 0 || biased >= 0x7FF) return false;
    m = (bits & (kHidden - 1)) | kHidden;
    e = biased - 1075;
    k_lower = m == kHidden && biased > 1 ? 4 * m - 1 : 4 * m - 2;
    return true;
}

// D's double and its bounds against decimals c x 10^q for q < 0, in half units.
class FractionFrame {
public:
    // The first guess of the double D = d x 10^q reads as, its bits.
    static double guess(std::uint64_t d, int q) {
        const auto value = static_cast<double>(static_cast<std::int64_t>(d));
        return -q <= 22 ? value / kPow10Double[-q] : value / 1e22 / kPow10Double[-q - 22];
    }

    bool place(std::uint64_t bits, int q) {
        std::uint64_t m = 0, k_lower = 0;
        int e = 0;
        if (!unpack(bits, m, e, k_lower)) return false;
        const std::uint64_t five = kPow5[static_cast<std::size_t>(-q)];
        const int shift = e - 1 - q;
        const u128 p = u128{4 * m} * five;  // k x 5^-q for k = 4m, then the bounds'
        even = m % 2 == 0;
        return to_half(p, shift, x_) && to_half(p - u128{4 * m - k_lower} * five, shift, lower_) &&
               to_half(p + u128{2} * five, shift, upper_);
    }

    int versus_lower(std::uint64_t c) const { return versus(2 * c, lower_); }
    int versus_upper(std::uint64_t c) const { return versus(2 * c, upper_); }
    // (c + 1/2) s x 10^q against x.
    int versus_middle(std::uint64_t c, std::uint64_t s) const { return versus((2 * c + 1) * s, x_); }
    // The last c with c s x 10^q not above x.
    std::optional<std::uint64_t> floor_of_x(std::uint64_t, std::uint64_t s, int level) const {
        return level == 0 ? x_.floor / 2 : x_.floor / 2 / s;
    }

    bool even = false;

private:
    Half lower_, upper_, x_;
};

// The same for 0 <= q: both sides whole numbers, in units of 2^g for g = min(q, e - 2):
// a bound k x 2^(e-2) is k x 2^(e-2-g), a decimal c x 10^q is c x 5^q x 2^(q-g).
class WholeFrame {
public:
    static double guess(std::uint64_t d, int q) {
        const auto value = static_cast<double>(static_cast<std::int64_t>(d));
        return q <= 22 ? value * kPow10Double[q] : value * 1e22 * kPow10Double[q - 22];
    }

    explicit WholeFrame(int q) : q_(q), five_(kPow5[static_cast<std::size_t>(q)]) {}

    bool place(std::uint64_t bits, int) {
        std::uint64_t m = 0, k_lower = 0;
        int e = 0;
        if (!unpack(bits, m, e, k_lower)) return false;
        const int g = std::min(q_, e - 2);
        const int shift = e - 2 - g;
        if (bit_length(u128{8 * m}) + shift > 127) return false;
        value_shift_ = q_ - g;
        lower_ = u128{k_lower} << shift;
        upper_ = u128{4 * m + 2} << shift;
        x_ = u128{4 * m} << shift;
        even = m % 2 == 0;
        return true;
    }

    int versus_lower(std::uint64_t c) const { return versus(c, lower_); }
    int versus_upper(std::uint64_t c) const { return versus(c, upper_); }
    int versus_middle(std::uint64_t c, std::uint64_t s) const { return versus((2 * c + 1) * s, 2 * x_); }
    // From d's truncation, a few steps: at the level found, x lies within a few multiples
    // of s of D.
    std::optional<std::uint64_t> floor_of_x(std::uint64_t d, std::uint64_t s, int level) const {
        std::uint64_t c = level == 0 ? d : d / s;
        for (int step = 0;; ++step) {
            if (step == 64) return std::nullopt;
            if (c > 0 && versus(c * s, x_) > 0) {
                --c;
            } else if (versus((c + 1) * s, x_) <= 0) {
                ++c;
            } else {
                return c;
            }
        }
    }

    bool even = false;

private:
    // The sign of c x 10^q against y, in the units of the frame.
    int versus(std::uint64_t c, u128 y) const {
        const u128 p = u128{c} * five_;
        if (bit_length(p) + value_shift_ > 127) return 1;
        const u128 v = p << value_shift_;
        return v < y ? -1 : (v > y ? 1 : 0);
    }

    int q_;
    std::uint64_t five_;
    int value_shift_ = 0;
    u128 lower_ = 0, upper_ = 0, x_ = 0;
};

template <class Frame>
std::optional<ShortestDecimal> shortest_in(Frame frame, std::uint64_t d, int q) {
    // The double x that D reads as: a bound belongs to the double with the even m.
    auto bits = std::bit_cast<std::uint64_t>(Frame::guess(d, q));
    for (int step = 0;; ++step) {
        if (step == 6 || !frame.place(bits, q)) return std::nullopt;
        const int below = frame.versus_lower(d), above = frame.versus_upper(d);
        if (below < 0 || (below == 0 && !frame.even)) {
            --bits;
        } else if (above > 0 || (above == 0 && !frame.even)) {
            ++bits;
        } else {
            break;
        }
    }
    const auto above_lower = [&](std::uint64_t c) {
        const int sign = frame.versus_lower(c);
        return c != 0 && (sign > 0 || (sign == 0 && frame.even));
    };
    const auto below_upper = [&](std::uint64_t c) {
        const int sign = frame.versus_upper(c);
        return sign < 0 || (sign == 0 && frame.even);
    };

    // The coarsest level with a member.
    int level = 0;
    std::uint64_t truncated = d;  // d / 10^j
    for (int j = 1;; ++j) {
        if (j == 19) return std::nullopt;  // not reached: J <= 17
        truncated /= 10;
        const std::uint64_t s = kPow10[static_cast<std::size_t>(j)];
        const std::uint64_t lo = truncated * s;
        if (!above_lower(lo) && !below_upper(lo + s)) break;
        level = j;
    }

    // The member of that level nearest to x: c s or (c + 1) s, with c s the last multiple
    // of s not above x. Worked out without branches: which one it is, is anyone's guess.
    const std::uint64_t s = kPow10[static_cast<std::size_t>(level)];
    const auto floor = frame.floor_of_x(d, s, level);
    if (!floor) return std::nullopt;
    const std::uint64_t c = *floor;
    const int middle = frame.versus_middle(c, s);
    const bool down = middle > 0 || (middle == 0 && c % 2 == 0);
    const bool c_inside = above_lower(c * s);          // c s is not above x
    const bool next_inside = below_upper((c + 1) * s);  // (c + 1) s is above x
    if (!c_inside && !next_inside) return std::nullopt;  // not reached: the level has a member
    // Stripped of zeros: neither is a multiple of 10 s (level + 1 has no member).
    return ShortestDecimal{c_inside && (down || !next_inside) ? c : c + 1, q + level};
}

}  // namespace

std::optional<ShortestDecimal> shortest_of_decimal(std::uint64_t d, int q) {
    if (d == 0 || d >= kPow10[17] || q < -kMaxScale || q > kMaxScale) return std::nullopt;
    return q < 0 ? shortest_in(FractionFrame{}, d, q) : shortest_in(WholeFrame(q), d, q);
}

}  // namespace ozra::json
