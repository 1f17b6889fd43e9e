#pragma once
// Finding the end of the plain part of a JSON string: the first quotation mark,
// backslash or control byte. Sixteen bytes at a time where SSE2 is there, then eight; the
// last few bytes of a string by one more eight-byte look that overlaps bytes already seen.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

inline std::size_t find_string_special(std::string_view s, std::size_t i) noexcept {
    const std::size_t n = s.size();
    const char* p = s.data();
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    while (i + 16 <= n) {
        __m128i x;
        std::memcpy(&x, p + i, 16);
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                   _mm_cmpeq_epi8(_mm_min_epu8(x, control_max), x));
        if (int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // Byte k of a word loaded from p + at is its bits 8k..8k+7.
        const auto look = [&](std::size_t at, std::uint64_t keep) -> std::size_t {
            std::uint64_t w;
            std::memcpy(&w, p + at, 8);
            const std::uint64_t bits = string_special_bits(w) & keep;
            return bits ? at + static_cast<std::size_t>(std::countr_zero(bits) / 8) : n;
        };
        while (i + 8 <= n) {
            if (std::size_t at = look(i, ~std::uint64_t{0}); at != n) return at;
            i += 8;
        }
        // Fewer than eight left: the last eight bytes of the string, those before i masked.
        if (i < n && n >= 8) return look(n - 8, ~std::uint64_t{0} << (8 * (i - (n - 8))));
    }
    while (i < n) {
        auto c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\' || c < 0x20) return i;
        ++i;
    }
    return n;
}

}  // namespace ozra::json
