/*
 * Converts UTF-16 units to UTF-8 and fails on any surrogate outside a pair. Both paths encode
 * single characters with put_character. The AVX2 path sorts each block of sixteen units into
 * all-ASCII, all-two-byte, all-three-byte or mixed. It encodes the uniform blocks with vector
 * arithmetic and hands mixed blocks and the tail to put_character. utf8_from_utf16 tests the CPU
 * for AVX2 once and picks the path. Callers must leave room past the output for whole-block
 * stores.
 */
#include "platform/utf16.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OZRA_UTF16_VECTOR 1
#endif

namespace ozra::platform {
namespace {

// One character from units[i] (two units for a pair) at `o`: the index after it, or 0 when
// the unit is a surrogate outside a pair. `o` moves past what was written.
inline std::size_t put_character(std::span<const std::uint16_t> units, std::size_t i, char*& o) noexcept {
    const std::uint32_t u = units[i];
    if (u < 0x80) {
        *o++ = static_cast<char>(u);
    } else if (u < 0x800) {
        *o++ = static_cast<char>(0xC0 | (u >> 6));
        *o++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if ((u & 0xF800) != 0xD800) {
        *o++ = static_cast<char>(0xE0 | (u >> 12));
        *o++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
        // A low surrogate first, or a high one as the last unit, fails. 0 can mark failure because
        // a successful return is always at least 1.
        if (u > 0xDBFF || i + 1 >= units.size()) return 0;
        const std::uint32_t low = units[i + 1];
        if (low < 0xDC00 || low > 0xDFFF) return 0;
        // For D83D DE00: (0x3D << 10 | 0x200) + 0x10000 = 0x1F600, written as F0 9F 98 80.
        const std::uint32_t cp = ((u - 0xD800) << 10 | (low - 0xDC00)) + 0x10000;
        *o++ = static_cast<char>(0xF0 | (cp >> 18));
        *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        return i + 2;
    }
    return i + 1;
}

#ifdef OZRA_UTF16_VECTOR

// Whether every unit is at most (at least) `limit`, unsigned.
[[gnu::target("avx2")]] inline bool all_at_most(__m256i v, __m256i limit) noexcept {
    // max(v, limit) equals limit only where v is at most limit. Each 16-bit match sets two mask
    // bits, so all sixteen matching give -1.
    return _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(v, limit), limit)) == -1;
}
[[gnu::target("avx2")]] inline bool all_at_least(__m256i v, __m256i limit) noexcept {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(v, limit), v)) == -1;
}

// Sixteen units at a time: all ASCII (one byte each), all from U+0080 to U+07FF (two bytes
// each), or all three-byte characters (from U+0800, no surrogate); any other block a unit at a time.
[[gnu::target("avx2")]] std::optional<std::size_t> utf8_from_utf16_avx2(std::span<const std::uint16_t> units,
                                                                       char* out) noexcept {
    const std::size_t n = units.size();
    char* o = out;
    std::size_t i = 0;
    const __m256i below_80 = _mm256_set1_epi16(0x7F);
    const __m256i from_80 = _mm256_set1_epi16(0x80);
    const __m256i below_800 = _mm256_set1_epi16(0x7FF);
    const __m256i from_800 = _mm256_set1_epi16(0x800);
    const __m256i surrogate_mask = _mm256_set1_epi16(static_cast<short>(0xF800));
    const __m256i surrogate = _mm256_set1_epi16(static_cast<short>(0xD800));
    const __m256i six_bits = _mm256_set1_epi32(0x3F);
    // Per 128-bit lane: the three low bytes of each of four 32-bit words, then nothing.
    const __m256i three_of_four = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                                   0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Per 128-bit lane: the two low bytes of each of four 32-bit words, then nothing.
    const __m256i two_of_four = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                                 0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    while (i + 16 <= n) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units.data() + i));
        if (all_at_most(v, below_80)) {
            // packus narrows each lane to bytes twice over. Permute order 0,2,1,3 puts units 0-7
            // and 8-15 side by side in the low 128 bits.
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
            o += 16;
            i += 16;
            continue;
        }
        // A block mixing ranges, even one ASCII unit among two-byte ones, takes the mixed path
        // below.
        const bool two_byte = all_at_most(v, below_800) && all_at_least(v, from_80);
        const bool three_byte =
            !two_byte &&
            all_at_least(v, from_800) &&
            _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_and_si256(v, surrogate_mask), surrogate)) == 0;
        if (!two_byte && !three_byte) {
            const std::size_t end = i + 16;
            // A pair straddling the block end is consumed whole, so i may finish at end + 1 and
            // the next block starts after the low surrogate.
            while (i < end) {
                i = put_character(units, i, o);
                if (i == 0) return std::nullopt;
            }
            continue;
        }
        for (int half = 0; half < 2; ++half) {
            const __m128i part = half == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
            const __m256i x = _mm256_cvtepu16_epi32(part);  // eight units, one per 32-bit word
            if (two_byte) {
                // Every unit from U+0080 to U+07FF: 110xxxxx 10xxxxxx.
                const __m256i lead = _mm256_or_si256(_mm256_srli_epi32(x, 6), _mm256_set1_epi32(0xC0));
                // For U+00E9: lead 0x03 | 0xC0 = C3, tail 0x29 | 0x80 = A9. The shuffle keeps the
                // low two bytes of each 32-bit word, sixteen bytes per half.
                const __m256i tail = _mm256_or_si256(_mm256_and_si256(x, six_bits), _mm256_set1_epi32(0x80));
                const __m256i words = _mm256_or_si256(lead, _mm256_slli_epi32(tail, 8));
                const __m256i packed = _mm256_shuffle_epi8(words, two_of_four);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 8), _mm256_extracti128_si256(packed, 1));
                o += 16;
            } else {
                // For U+20AC: lead E2, middle (0x82 & 0x3F) | 0x80 = 82, tail AC. Units are at
                // most 0xFFFF, so the shift leaves four bits for the lead.
                const __m256i lead = _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_set1_epi32(0xE0));
                const __m256i middle =
                    _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(x, 6), six_bits), _mm256_set1_epi32(0x80));
                const __m256i tail = _mm256_or_si256(_mm256_and_si256(x, six_bits), _mm256_set1_epi32(0x80));
                const __m256i words =
                    _mm256_or_si256(lead, _mm256_or_si256(_mm256_slli_epi32(middle, 8), _mm256_slli_epi32(tail, 16)));
                const __m256i packed = _mm256_shuffle_epi8(words, three_of_four);
                // Each store writes sixteen bytes of which twelve count. The second overwrites the
                // first's excess, and the last four bytes land past o + 24 within the slack.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_extracti128_si256(packed, 1));
                o += 24;
            }
        }
        i += 16;
    }
    // Fewer than sixteen units remain and go one at a time.
    while (i < n) {
        i = put_character(units, i, o);
        if (i == 0) return std::nullopt;
    }
    return static_cast<std::size_t>(o - out);
}

#endif

}  // namespace

std::optional<std::size_t> utf8_from_utf16_scalar(std::span<const std::uint16_t> units, char* out) noexcept {
    char* o = out;
    for (std::size_t i = 0; i < units.size();) {
        i = put_character(units, i, o);
        if (i == 0) return std::nullopt;
    }
    return static_cast<std::size_t>(o - out);
}

std::optional<std::size_t> utf8_from_utf16(std::span<const std::uint16_t> units, char* out) noexcept {
#ifdef OZRA_UTF16_VECTOR
    // The static runs the CPU check once, on first call. __builtin_cpu_init must precede
    // __builtin_cpu_supports when the call can come before main.
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    if (avx2) return utf8_from_utf16_avx2(units, out);
#endif
    return utf8_from_utf16_scalar(units, out);
}

}  // namespace ozra::platform
