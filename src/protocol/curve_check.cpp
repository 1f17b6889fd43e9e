#include "protocol/curve_check.hpp"

#include <array>

namespace ozra::protocol {
namespace {

// Arithmetic modulo p = 2^255 - 19 on five 51-bit limbs. Only what the membership test
// needs; nothing here handles secrets, so nothing needs to run in constant time.
__extension__ using u128 = unsigned __int128;
using Fe = std::array<std::uint64_t, 5>;

constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

// d = -121665 / 121666 mod p.
constexpr Fe kD = {0x34dca135978a3, 0x1a8283b156ebd, 0x5e7a26001c029, 0x739c663a03cbb, 0x52036cee2b6ff};
constexpr Fe kOne = {1, 0, 0, 0, 0};

// (p - 1) / 2, little-endian: the Euler criterion's exponent.
constexpr std::array<std::uint8_t, 32> kHalfPMinusOne = {
    0xf6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f};

std::uint64_t load64(std::span<const std::uint8_t, 32> b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
    return v;
}

// The low 255 bits; the sign bit of x is ignored. A value from p to 2^255 - 1 is simply
// taken modulo p by the arithmetic below.
Fe from_bytes(std::span<const std::uint8_t, 32> b) {
    const std::uint64_t w0 = load64(b, 0), w1 = load64(b, 8), w2 = load64(b, 16), w3 = load64(b, 24);
    return Fe{w0 & kMask51, ((w0 >> 51) | (w1 << 13)) & kMask51, ((w1 >> 38) | (w2 << 26)) & kMask51,
              ((w2 >> 25) | (w3 << 39)) & kMask51, (w3 >> 12) & kMask51};
}

// Carries so that every limb is below 2^51 (the first may exceed it by a little).
Fe carry(std::array<u128, 5> r) {
    for (std::size_t i = 0; i < 4; ++i) {
        r[i + 1] += r[i] >> 51;
        r[i] &= kMask51;
    }
    r[0] += 19 * (r[4] >> 51);
    r[4] &= kMask51;
    r[1] += r[0] >> 51;
    r[0] &= kMask51;
    Fe out{};
    for (std::size_t i = 0; i < 5; ++i) out[i] = static_cast<std::uint64_t>(r[i]);
    return out;
}

Fe mul(const Fe& a, const Fe& b) {
    const std::uint64_t b1 = 19 * b[1], b2 = 19 * b[2], b3 = 19 * b[3], b4 = 19 * b[4];
    auto m = [](std::uint64_t x, std::uint64_t y) { return u128{x} * y; };
    return carry({
        m(a[0], b[0]) + m(a[1], b4) + m(a[2], b3) + m(a[3], b2) + m(a[4], b1),
        m(a[0], b[1]) + m(a[1], b[0]) + m(a[2], b4) + m(a[3], b3) + m(a[4], b2),
        m(a[0], b[2]) + m(a[1], b[1]) + m(a[2], b[0]) + m(a[3], b4) + m(a[4], b3),
        m(a[0], b[3]) + m(a[1], b[2]) + m(a[2], b[1]) + m(a[3], b[0]) + m(a[4], b4),
        m(a[0], b[4]) + m(a[1], b[3]) + m(a[2], b[2]) + m(a[3], b[1]) + m(a[4], b[0]),
    });
}

Fe add(const Fe& a, const Fe& b) {
    return carry({u128{a[0]} + b[0], u128{a[1]} + b[1], u128{a[2]} + b[2], u128{a[3]} + b[3], u128{a[4]} + b[4]});
}

// a - b, computed as a + 2p - b so that no limb goes negative (limbs of b stay below 2^52).
Fe sub(const Fe& a, const Fe& b) {
    constexpr std::uint64_t two_p0 = (std::uint64_t{1} << 52) - 38, two_pi = (std::uint64_t{1} << 52) - 2;
    return carry({u128{a[0]} + two_p0 - b[0], u128{a[1]} + two_pi - b[1], u128{a[2]} + two_pi - b[2],
                  u128{a[3]} + two_pi - b[3], u128{a[4]} + two_pi - b[4]});
}

Fe pow(const Fe& base, const std::array<std::uint8_t, 32>& exponent) {
    Fe r = kOne;
    for (std::size_t bit = 256; bit-- > 0;) {
        r = mul(r, r);
        if ((exponent[bit / 8] >> (bit % 8)) & 1) r = mul(r, base);
    }
    return r;
}

// The unique representative in [0, p).
Fe canonical(Fe h) {
    // Three carry rounds leave every limb below 2^51, so the value is below 2^255.
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < 4; ++i) {
            h[i + 1] += h[i] >> 51;
            h[i] &= kMask51;
        }
        h[0] += 19 * (h[4] >> 51);
        h[4] &= kMask51;
    }
    // q = 1 exactly when h >= p; then h - p = h + 19 - 2^255.
    std::uint64_t q = (h[0] + 19) >> 51;
    for (std::size_t i = 1; i < 5; ++i) q = (h[i] + q) >> 51;
    h[0] += 19 * q;
    for (std::size_t i = 0; i < 4; ++i) {
        h[i + 1] += h[i] >> 51;
        h[i] &= kMask51;
    }
    h[4] &= kMask51;
    return h;
}

}  // namespace

bool ed25519_point_on_curve(std::span<const std::uint8_t, 32> encoded) {
    // x^2 = u / v with u = y^2 - 1 and v = d y^2 + 1; v is never 0 because -1/d is not a
    // square. u / v is a square (or 0) exactly when u * v is, so Euler's criterion on u * v
    // decides: (u v)^((p-1)/2) is 0 or 1.
    const Fe y = from_bytes(encoded);
    const Fe y2 = mul(y, y);
    const Fe u = sub(y2, kOne);
    const Fe v = add(mul(kD, y2), kOne);
    const Fe legendre = canonical(pow(mul(u, v), kHalfPMinusOne));
    const bool zero = legendre == Fe{0, 0, 0, 0, 0};
    return zero || legendre == kOne;
}

}  // namespace ozra::protocol
