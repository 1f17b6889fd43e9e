#pragma once
// Finding the end of the plain part of a JSON string: the first quotation mark,
// backslash or control byte. Sixteen bytes at a time where SSE2 is there, eight bytes at a
// time below that; the last few bytes of a string by one more look of the same width that
// overlaps bytes already seen; strings under eight bytes byte by byte.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/hex.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ozra::json {

// The high bit of every byte of `w` that is a quotation mark, a backslash or a control
// byte. Exact byte by byte (no carry crosses a byte), so a mask may drop bytes and the
// lowest bit left still marks a special byte.
inline std::uint64_t string_special_bits(std::uint64_t w) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto zero_bytes = [](std::uint64_t v) { return ~(((v & low7) + low7) | v) & highs; };
    const std::uint64_t control = ~(((w & low7) + ones * 0x60) | w) & highs;  // below 0x20
    return zero_bytes(w ^ (ones * '"')) | zero_bytes(w ^ (ones * '\\')) | control;
}

// Whether a byte ends the plain part of a string.
inline constexpr auto kStringSpecial = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// The value of each byte as a hexadecimal digit, or -1.
inline constexpr auto kHexDigitValue = [] {
    std::array<std::int8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(platform::hex_digit_value(static_cast<char>(c)));
    return t;
}();

// The value of the four hexadecimal digits at p (of a \u escape), or -1 when one of the
// four bytes is not a hexadecimal digit.
inline int hex4_value(const char* p) noexcept {
    const auto digit = [&](int k) { return static_cast<int>(kHexDigitValue[static_cast<unsigned char>(p[k])]); };
    const int a = digit(0), b = digit(1), c = digit(2), d = digit(3);
    return (a | b | c | d) < 0 ? -1 : (a << 12) | (b << 8) | (c << 4) | d;
}

// Whether `s` holds no such byte: it goes between quotation marks as it is.
constexpr bool is_plain_text(std::string_view s) {
    for (char c : s)
        if (kStringSpecial[static_cast<unsigned char>(c)]) return false;
    return true;
}

// Whether the n bytes at a and at b are the same. Keys and enumeration names are short:
// up to 32 bytes they are compared a word at a time in registers, without a call.
inline bool same_short_bytes(const char* a, const char* b, std::size_t n) noexcept {
    const auto differ = [&]<class Word>(Word, std::size_t at) {
        Word x, y;
        std::memcpy(&x, a + at, sizeof(Word));
        std::memcpy(&y, b + at, sizeof(Word));
        return x ^ y;
    };
    if (n > 32) return std::memcmp(a, b, n) == 0;
    if (n >= 8) {
        std::uint64_t diff = differ(std::uint64_t{}, n - 8);
        for (std::size_t i = 0; i + 8 < n; i += 8) diff |= differ(std::uint64_t{}, i);
        return diff == 0;
    }
    if (n >= 4) return (differ(std::uint32_t{}, 0) | differ(std::uint32_t{}, n - 4)) == 0;
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

inline bool same_text(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && same_short_bytes(a.data(), b.data(), a.size());
}

inline std::size_t find_string_special(std::string_view s, std::size_t i) noexcept {
    const std::size_t n = s.size();
    const char* p = s.data();
    if (i >= n) return n;
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control_max = _mm_set1_epi8(0x1F);
        const auto hits = [&](std::size_t at) -> unsigned {
            __m128i x;
            std::memcpy(&x, p + at, 16);
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                             _mm_cmpeq_epi8(_mm_min_epu8(x, control_max), x));
            return static_cast<unsigned>(_mm_movemask_epi8(hit));
        };
        for (; i + 16 <= n; i += 16)
            if (const unsigned mask = hits(i)) return i + static_cast<std::size_t>(std::countr_zero(mask));
        if (i == n) return n;
        // The rest: the last sixteen bytes of the string, those before i masked.
        const unsigned mask = hits(n - 16) & (~0u << (i - (n - 16)));
        return mask ? n - 16 + static_cast<std::size_t>(std::countr_zero(mask)) : n;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        if (n >= 8) {
            // Byte k of a word loaded from p + at is its bits 8k..8k+7.
            const auto look = [&](std::size_t at, std::uint64_t keep) -> std::size_t {
                std::uint64_t w;
                std::memcpy(&w, p + at, 8);
                const std::uint64_t bits = string_special_bits(w) & keep;
                return bits ? at + static_cast<std::size_t>(std::countr_zero(bits) / 8) : n;
            };
            for (; i + 8 <= n; i += 8)
                if (std::size_t at = look(i, ~std::uint64_t{0}); at != n) return at;
            if (i == n) return n;
            // The rest: the last eight bytes of the string, those before i masked.
            return look(n - 8, ~std::uint64_t{0} << (8 * (i - (n - 8))));
        }
    }
    for (; i < n; ++i)
        if (kStringSpecial[static_cast<unsigned char>(p[i])]) return i;
    return n;
}

}  // namespace ozra::json
