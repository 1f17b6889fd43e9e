#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ozra::platform {
namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is invalid; `bad`
// then receives how many bytes form the maximal invalid prefix (at least 1), which is
// what a lossy conversion replaces by one U+FFFD.
std::size_t lossy_sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    bad = 1;
    if (lead < 0x80) return 1;
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const std::uint8_t b = byte(i + k);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) return 0;
        bad = k + 1;
    }
    return need + 1;
}

}  // namespace

std::size_t utf8_character_count(std::string_view bytes) noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < bytes.size(); i += utf8_character_length(bytes, i)) ++n;
    return n;
}

namespace {

// Byte by byte, with ASCII runs skipped a word at a time.
bool valid_scalar(std::string_view s) noexcept {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs: thirty-two bytes at a time, then eight.
        while (i + 32 <= n) {
            std::uint64_t w[4];
            std::memcpy(w, s.data() + i, 32);
            if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) break;
            i += 32;
        }
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = utf8_sequence_length(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
#define OZRA_UTF8_VECTOR 1

// The vector check looks at every byte with the three bytes before it. Each byte pair
// (the byte before, this byte) is classified by three table lookups, on the high and low
// half of the byte before and the high half of this one; each table gives the set of
// faults the pair can show, and a pair is at fault where all three agree. What a pair
// cannot see (a third or fourth byte where a continuation is due, or one too many) is
// settled by the bytes two and three back.
constexpr std::uint8_t kTooShort = 1 << 0;      // a lead not followed by a continuation
constexpr std::uint8_t kTooLong = 1 << 1;       // a continuation after ASCII
constexpr std::uint8_t kOverlong3 = 1 << 2;     // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;      // F4 90..BF, F5..FF
constexpr std::uint8_t kSurrogate = 1 << 4;     // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;     // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;      // a continuation after a continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// By the high half of the byte before.
alignas(16) constexpr std::uint8_t kBefore[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // ASCII
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // continuation
    kTooShort | kOverlong2,                                                          // C0..CF
    kTooShort,                                                                       // D0..DF
    kTooShort | kOverlong3 | kSurrogate,                                             // E0..EF
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,                              // F0..FF
};
// By the low half of the byte before.
alignas(16) constexpr std::uint8_t kBeforeLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // _0
    kCarry | kOverlong2,                            // _1
    kCarry,
    kCarry,
    kCarry | kTooLarge,  // _4
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // _D
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
};
// By the high half of this byte.
alignas(16) constexpr std::uint8_t kThis[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // ASCII
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,            // 80..8F
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                             // 90..9F
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                             // A0..AF
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                             // B0..BF
    kTooShort, kTooShort, kTooShort, kTooShort,                                             // leads
};
// A block that ends in a lead whose sequence does not fit: a byte above these in the last
// three places.
constexpr std::uint8_t kLastThree[3] = {0xF0 - 1, 0xE0 - 1, 0xC0 - 1};

[[gnu::target("ssse3")]] bool valid_ssse3(std::string_view s) noexcept {
    const __m128i before_high = _mm_load_si128(reinterpret_cast<const __m128i*>(kBefore));
    const __m128i before_low = _mm_load_si128(reinterpret_cast<const __m128i*>(kBeforeLow));
    const __m128i this_high = _mm_load_si128(reinterpret_cast<const __m128i*>(kThis));
    const __m128i low_half = _mm_set1_epi8(0x0F);
    const __m128i last_three = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(kLastThree[0]),
                                             static_cast<char>(kLastThree[1]), static_cast<char>(kLastThree[2]));
    __m128i prev = _mm_setzero_si128(), incomplete = _mm_setzero_si128(), error = _mm_setzero_si128();
    const char* p = s.data();
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; i += 16) {
        __m128i in;
        if (n - i >= 16) {
            in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        } else {  // the last bytes, padded with ASCII
            alignas(16) char tail[16] = {};
            std::memcpy(tail, p + i, n - i);
            in = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        if (_mm_movemask_epi8(in) == 0) {
            error = _mm_or_si128(error, incomplete);
            incomplete = _mm_setzero_si128();
        } else {
            const __m128i p1 = _mm_alignr_epi8(in, prev, 15);
            const __m128i p2 = _mm_alignr_epi8(in, prev, 14);
            const __m128i p3 = _mm_alignr_epi8(in, prev, 13);
            const __m128i pair =
                _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(before_high, _mm_and_si128(_mm_srli_epi16(p1, 4), low_half)),
                                            _mm_shuffle_epi8(before_low, _mm_and_si128(p1, low_half))),
                              _mm_shuffle_epi8(this_high, _mm_and_si128(_mm_srli_epi16(in, 4), low_half)));
            // A third or fourth byte of a sequence: its pair shows two continuations, which
            // is then no fault; anywhere else a continuation is due and missing.
            const __m128i due = _mm_and_si128(_mm_or_si128(_mm_subs_epu8(p2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80))),
                                                           _mm_subs_epu8(p3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)))),
                                              _mm_set1_epi8(static_cast<char>(0x80)));
            error = _mm_or_si128(error, _mm_xor_si128(pair, due));
            incomplete = _mm_subs_epu8(in, last_three);
        }
        prev = in;
    }
    error = _mm_or_si128(error, incomplete);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

[[gnu::target("avx2")]] bool valid_avx2(std::string_view s) noexcept {
    const __m256i before_high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kBefore)));
    const __m256i before_low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kBeforeLow)));
    const __m256i this_high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kThis)));
    const __m256i low_half = _mm256_set1_epi8(0x0F);
    const __m256i last_three = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(kLastThree[0]),
                                                static_cast<char>(kLastThree[1]), static_cast<char>(kLastThree[2]));
    __m256i prev = _mm256_setzero_si256(), incomplete = _mm256_setzero_si256(), error = _mm256_setzero_si256();
    const char* p = s.data();
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; i += 32) {
        __m256i in;
        if (n - i >= 32) {
            in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        } else {  // the last bytes, padded with ASCII
            alignas(32) char tail[32] = {};
            std::memcpy(tail, p + i, n - i);
            in = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
        }
        if (_mm256_movemask_epi8(in) == 0) {
            error = _mm256_or_si256(error, incomplete);
            incomplete = _mm256_setzero_si256();
        } else {
            // The bytes 1, 2 and 3 places back: the lanes shifted across their boundary.
            const __m256i joined = _mm256_permute2x128_si256(prev, in, 0x21);
            const __m256i p1 = _mm256_alignr_epi8(in, joined, 15);
            const __m256i p2 = _mm256_alignr_epi8(in, joined, 14);
            const __m256i p3 = _mm256_alignr_epi8(in, joined, 13);
            const __m256i pair = _mm256_and_si256(
                _mm256_and_si256(_mm256_shuffle_epi8(before_high, _mm256_and_si256(_mm256_srli_epi16(p1, 4), low_half)),
                                 _mm256_shuffle_epi8(before_low, _mm256_and_si256(p1, low_half))),
                _mm256_shuffle_epi8(this_high, _mm256_and_si256(_mm256_srli_epi16(in, 4), low_half)));
            const __m256i due =
                _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(p2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80))),
                                                 _mm256_subs_epu8(p3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)))),
                                 _mm256_set1_epi8(static_cast<char>(0x80)));
            error = _mm256_or_si256(error, _mm256_xor_si256(pair, due));
            incomplete = _mm256_subs_epu8(in, last_three);
        }
        prev = in;
    }
    error = _mm256_or_si256(error, incomplete);
    return _mm256_testz_si256(error, error) != 0;
}

// The same check 64 bytes at a time: the bytes before each lane come from the lane before
// it (the last lane of the block before, for the first).
[[gnu::target("avx512f,avx512bw")]] bool valid_avx512(std::string_view s) noexcept {
    const __m512i before_high = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(kBefore)));
    const __m512i before_low = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(kBeforeLow)));
    const __m512i this_high = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(kThis)));
    const __m512i low_half = _mm512_set1_epi8(0x0F);
    alignas(64) std::uint8_t last_three_bytes[64];
    std::memset(last_three_bytes, 0xFF, sizeof last_three_bytes);
    std::memcpy(last_three_bytes + 61, kLastThree, 3);
    const __m512i last_three = _mm512_load_si512(last_three_bytes);
    __m512i prev = _mm512_setzero_si512(), incomplete = _mm512_setzero_si512(), error = _mm512_setzero_si512();
    const char* p = s.data();
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; i += 64) {
        __m512i in;
        if (n - i >= 64) {
            in = _mm512_loadu_si512(p + i);
        } else {  // the last bytes, padded with ASCII
            in = _mm512_maskz_loadu_epi8(~std::uint64_t{0} >> (64 - (n - i)), p + i);
        }
        if (_mm512_movepi8_mask(in) == 0) {
            error = _mm512_or_si512(error, incomplete);
            incomplete = _mm512_setzero_si512();
        } else {
            // Lanes 3 of the block before and 0..2 of this one, so that each lane can be
            // shifted by one to three bytes with the bytes before it coming in.
            const __m512i joined = _mm512_alignr_epi64(in, prev, 6);
            const __m512i p1 = _mm512_alignr_epi8(in, joined, 15);
            const __m512i p2 = _mm512_alignr_epi8(in, joined, 14);
            const __m512i p3 = _mm512_alignr_epi8(in, joined, 13);
            const __m512i pair = _mm512_and_si512(
                _mm512_and_si512(_mm512_shuffle_epi8(before_high, _mm512_and_si512(_mm512_srli_epi16(p1, 4), low_half)),
                                 _mm512_shuffle_epi8(before_low, _mm512_and_si512(p1, low_half))),
                _mm512_shuffle_epi8(this_high, _mm512_and_si512(_mm512_srli_epi16(in, 4), low_half)));
            const __m512i due =
                _mm512_and_si512(_mm512_or_si512(_mm512_subs_epu8(p2, _mm512_set1_epi8(static_cast<char>(0xE0 - 0x80))),
                                                 _mm512_subs_epu8(p3, _mm512_set1_epi8(static_cast<char>(0xF0 - 0x80)))),
                                 _mm512_set1_epi8(static_cast<char>(0x80)));
            error = _mm512_or_si512(error, _mm512_xor_si512(pair, due));
            incomplete = _mm512_subs_epu8(in, last_three);
        }
        prev = in;
    }
    error = _mm512_or_si512(error, incomplete);
    return _mm512_test_epi8_mask(error, error) == 0;
}

using Validator = bool (*)(std::string_view) noexcept;

Validator best_validator() noexcept {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) return valid_avx512;
    if (__builtin_cpu_supports("avx2")) return valid_avx2;
    if (__builtin_cpu_supports("ssse3")) return valid_ssse3;
    return valid_scalar;
}
#endif

// Below this length the scalar check is as fast (the vector ones check a padded block).
constexpr std::size_t kVectorFrom = 64;

}  // namespace

bool is_valid_utf8(std::string_view s) noexcept {
#ifdef OZRA_UTF8_VECTOR
    if (s.size() >= kVectorFrom) {
        static const Validator best = best_validator();
        return best(s);
    }
#endif
    return valid_scalar(s);
}

bool utf8_check_available(Utf8Check check) noexcept {
    switch (check) {
        case Utf8Check::Scalar: return true;
#ifdef OZRA_UTF8_VECTOR
        case Utf8Check::Ssse3: __builtin_cpu_init(); return __builtin_cpu_supports("ssse3");
        case Utf8Check::Avx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
        case Utf8Check::Avx512: __builtin_cpu_init(); return __builtin_cpu_supports("avx512bw");
#else
        case Utf8Check::Ssse3:
        case Utf8Check::Avx2:
        case Utf8Check::Avx512: return false;
#endif
    }
    return false;
}

bool is_valid_utf8_by(Utf8Check check, std::string_view s) noexcept {
    if (!utf8_check_available(check)) return false;
#ifdef OZRA_UTF8_VECTOR
    if (check == Utf8Check::Ssse3) return valid_ssse3(s);
    if (check == Utf8Check::Avx2) return valid_avx2(s);
    if (check == Utf8Check::Avx512) return valid_avx512(s);
#endif
    return valid_scalar(s);
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = lossy_sequence_length(bytes, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::optional<std::string> utf8_error_text(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t len = lossy_sequence_length(bytes, i, bad);
        if (len != 0) {
            i += len;
            continue;
        }
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        const bool valid_lead = lead >= 0xC2 && lead <= 0xF4;
        if (valid_lead && i + bad == bytes.size())
            return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
    }
    return std::nullopt;
}

}  // namespace ozra::platform
