#pragma once
// Finding the end of the plain part of a JSON string: the first quotation mark,
// backslash or control byte. Sixteen bytes at a time where SSE2 is there, eight otherwise.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ozra::json {

// Whether any of the eight bytes is a quotation mark, a backslash or a control byte.
inline bool has_string_special(std::uint64_t w) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t q = w ^ (ones * '"');
    const std::uint64_t b = w ^ (ones * '\\');
    return (((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w)) & highs;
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
    // Eight at a time (the tail of short strings, or everything without SSE2).
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (has_string_special(w)) break;
        i += 8;
    }
    while (i < n) {
        auto c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\' || c < 0x20) return i;
        ++i;
    }
    return n;
}

}  // namespace ozra::json
