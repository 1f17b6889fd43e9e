#include "platform/utf32.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OZRA_UTF32_VECTOR 1
#endif

namespace ozra::platform {
namespace {

// One code point at `o`, which moves past what was written; false for a surrogate or a
// value above U+10FFFF.
inline bool put_code_point(std::uint32_t c, char*& o) noexcept {
    if (c < 0x80) {
        *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *o++ = static_cast<char>(0xC0 | (c >> 6));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        if ((c & 0xF800) == 0xD800) return false;
        *o++ = static_cast<char>(0xE0 | (c >> 12));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        *o++ = static_cast<char>(0xF0 | (c >> 18));
        *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        return false;
    }
    return true;
}

#ifdef OZRA_UTF32_VECTOR

// Whether every code point is at most (at least) `limit`, unsigned.
[[gnu::target("avx2")]] inline bool all_at_most(__m256i v, __m256i limit) noexcept {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(v, limit), limit)) == -1;
}
[[gnu::target("avx2")]] inline bool all_at_least(__m256i v, __m256i limit) noexcept {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(v, limit), v)) == -1;
}

// Whether every code point is from U+0800 to U+FFFF and none a surrogate.
[[gnu::target("avx2")]] inline bool three_byte(__m256i x) noexcept {
    return all_at_most(x, _mm256_set1_epi32(0xFFFF)) && all_at_least(x, _mm256_set1_epi32(0x800)) &&
           _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(x, _mm256_set1_epi32(0xF800)),
                                                   _mm256_set1_epi32(0xD800))) == 0;
}

// Eight code points at a time: all ASCII (one byte each), all from U+0080 to U+07FF (two
// bytes each), or all three-byte characters (U+0800 to U+FFFF, no surrogate); any other
// block a code point at a time.
[[gnu::target("avx2")]] std::optional<std::size_t> utf8_from_utf32_avx2(std::span<const std::uint32_t> code_points,
                                                                       char* out) noexcept {
    const std::size_t n = code_points.size();
    const std::uint32_t* in = code_points.data();
    char* o = out;
    std::size_t i = 0;
    const __m256i up_to_7f = _mm256_set1_epi32(0x7F);
    const __m256i from_80 = _mm256_set1_epi32(0x80);
    const __m256i up_to_7ff = _mm256_set1_epi32(0x7FF);
    const __m256i six_bits = _mm256_set1_epi32(0x3F);
    const __m256i continuation = _mm256_set1_epi32(0x80);
    // Per 128-bit lane: byte k of each 32-bit word for the first one, two or three k.
    const __m256i one_of_four = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                                 0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i two_of_four = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                                 0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i three_of_four = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                                   0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // The twelve bytes of each lane, then nothing: the dwords 0-2 and 4-6 in order.
    const __m256i lanes_together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    while (i + 8 <= n) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        if (three_byte(x)) {
            // A run of them, the commonest block of such text, without the other tests.
            do {
                const __m256i lead = _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_set1_epi32(0xE0));
                const __m256i middle =
                    _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(x, 6), six_bits), continuation);
                const __m256i tail = _mm256_or_si256(_mm256_and_si256(x, six_bits), continuation);
                const __m256i words =
                    _mm256_or_si256(lead, _mm256_or_si256(_mm256_slli_epi32(middle, 8), _mm256_slli_epi32(tail, 16)));
                const __m256i packed =
                    _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, three_of_four), lanes_together);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), packed);
                o += 24;
                i += 8;
                if (i + 8 > n) break;
                x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
            } while (three_byte(x));
            continue;
        }
        if (all_at_most(x, up_to_7f)) {
            const __m256i packed = _mm256_shuffle_epi8(x, one_of_four);
            const std::uint32_t low = static_cast<std::uint32_t>(_mm256_extract_epi32(packed, 0));
            const std::uint32_t high = static_cast<std::uint32_t>(_mm256_extract_epi32(packed, 4));
            const std::uint64_t both = low | static_cast<std::uint64_t>(high) << 32;
            __builtin_memcpy(o, &both, 8);
            o += 8;
        } else if (all_at_most(x, up_to_7ff) && all_at_least(x, from_80)) {
            const __m256i lead = _mm256_or_si256(_mm256_srli_epi32(x, 6), _mm256_set1_epi32(0xC0));
            const __m256i tail = _mm256_or_si256(_mm256_and_si256(x, six_bits), continuation);
            const __m256i packed = _mm256_shuffle_epi8(_mm256_or_si256(lead, _mm256_slli_epi32(tail, 8)), two_of_four);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 8), _mm256_extracti128_si256(packed, 1));
            o += 16;
        } else {
            for (std::size_t end = i + 8; i < end; ++i)
                if (!put_code_point(in[i], o)) return std::nullopt;
            continue;
        }
        i += 8;
    }
    for (; i < n; ++i)
        if (!put_code_point(in[i], o)) return std::nullopt;
    return static_cast<std::size_t>(o - out);
}

#endif

}  // namespace

std::optional<std::size_t> utf8_from_utf32_scalar(std::span<const std::uint32_t> code_points, char* out) noexcept {
    char* o = out;
    for (const std::uint32_t c : code_points)
        if (!put_code_point(c, o)) return std::nullopt;
    return static_cast<std::size_t>(o - out);
}

std::optional<std::size_t> utf8_from_utf32(std::span<const std::uint32_t> code_points, char* out) noexcept {
#ifdef OZRA_UTF32_VECTOR
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    if (avx2) return utf8_from_utf32_avx2(code_points, out);
#endif
    return utf8_from_utf32_scalar(code_points, out);
}

}  // namespace ozra::platform
