// The vector UTF-8 checks (16, 32 and 64 bytes at a time) against the scalar one, on texts
// whose faults fall at every place relative to a block, and on random texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/utf8.hpp"
#include "platform/utf8.hpp"

namespace {

using ozra::platform::is_valid_utf8;
using ozra::platform::is_valid_utf8_by;
using ozra::platform::Utf8Check;
using ozra::platform::utf8_check_available;

constexpr Utf8Check kVectorChecks[] = {Utf8Check::Ssse3, Utf8Check::Avx2, Utf8Check::Avx512};

std::string hex(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        out.push_back(' ');
    }
    return out;
}

// Every check this machine can run gives the scalar one's answer; returns that answer.
bool agreed_answer(std::string_view text) {
    const bool expected = is_valid_utf8_by(Utf8Check::Scalar, text);
    for (Utf8Check check : kVectorChecks) {
        if (utf8_check_available(check)) {
            EXPECT_EQ(is_valid_utf8_by(check, text), expected) << "check " << static_cast<int>(check) << ": " << hex(text);
        }
    }
    EXPECT_EQ(is_valid_utf8(text), expected) << hex(text);
    return expected;
}

TEST(PlatformUtf8Check, ThisMachineRunsAVectorCheck) {
    // The build machines are x86-64 with AVX2; elsewhere the scalar check alone is fine.
#if defined(__x86_64__)
    EXPECT_TRUE(utf8_check_available(Utf8Check::Ssse3));
#endif
    EXPECT_TRUE(utf8_check_available(Utf8Check::Scalar));
}

struct Sequence {
    std::string_view bytes;
    bool valid;
};

// Each sequence alone, then placed at every offset of texts of ASCII and of three-byte
// characters, so that it straddles every block boundary, and at the very end.
constexpr Sequence kSequences[] = {
    {"\xC2\x80", true},          {"\xDF\xBF", true},          {"\xE0\xA0\x80", true},      {"\xED\x9F\xBF", true},
    {"\xEE\x80\x80", true},      {"\xEF\xBF\xBF", true},      {"\xF0\x90\x80\x80", true},  {"\xF4\x8F\xBF\xBF", true},
    {"\xC0\x80", false},         {"\xC1\xBF", false},         {"\xE0\x80\x80", false},     {"\xE0\x9F\xBF", false},
    {"\xF0\x80\x80\x80", false}, {"\xF0\x8F\xBF\xBF", false},  // overlong
    {"\xED\xA0\x80", false},     {"\xED\xBF\xBF", false},      // surrogates
    {"\xF4\x90\x80\x80", false}, {"\xF5\x80\x80\x80", false}, {"\xF8\x88\x80\x80\x80", false},  // above U+10FFFF
    {"\xFF", false},             {"\xFE", false},             {"\x80", false},             {"\xBF", false},
    {"\xC2\x80\x80", false},     {"\xE4\xB8\x80\x80", false},  // a continuation too many
    {"\xC2\x41", false},         {"\xE4\x41\x80", false},     {"\xF0\x9F\x41\x80", false},  // cut by ASCII
};

// Texts to place them in: ASCII, and three-byte characters (U+6F22).
std::vector<std::string> fillers() {
    std::string cjk;
    for (int i = 0; i < 27; ++i) cjk += "\xE6\xBC\xA2";
    return {std::string(80, 'a'), cjk};
}

TEST(PlatformUtf8Check, SequencesAtEveryPlaceOfABlock) {
    for (const Sequence& seq : kSequences) {
        EXPECT_EQ(agreed_answer(seq.bytes), seq.valid) << hex(seq.bytes);
        for (const std::string& filler : fillers()) {
            const std::size_t step = filler[0] == 'a' ? 1 : 3;  // whole characters only
            for (std::size_t at = 0; at <= 72; at += step) {
                const std::string before = filler.substr(0, at);
                EXPECT_EQ(agreed_answer(before + std::string(seq.bytes) + filler), seq.valid) << at << " " << hex(seq.bytes);
                EXPECT_EQ(agreed_answer(before + std::string(seq.bytes)), seq.valid) << at << " " << hex(seq.bytes);
            }
        }
    }
}

TEST(PlatformUtf8Check, TruncatedSequencesAtEveryPlaceOfABlock) {
    for (const Sequence& seq : kSequences) {
        if (!seq.valid) continue;
        for (std::size_t cut = 1; cut < seq.bytes.size(); ++cut) {
            const std::string part(seq.bytes.substr(0, cut));
            for (const std::string& filler : fillers()) {
                const std::size_t step = filler[0] == 'a' ? 1 : 3;
                for (std::size_t at = 0; at <= 72; at += step) {
                    const std::string before = filler.substr(0, at);
                    EXPECT_FALSE(agreed_answer(before + part)) << at << " " << hex(part);  // at the end
                    EXPECT_FALSE(agreed_answer(before + part + filler)) << at << " " << hex(part);
                    EXPECT_FALSE(agreed_answer(before + part + std::string(seq.bytes))) << at << " " << hex(part);
                }
            }
        }
    }
}

TEST(PlatformUtf8Check, RandomTextsAndTheirMutations) {
    std::mt19937_64 rng(36);
    const auto character = [&] {
        static constexpr std::uint32_t kRanges[][2] = {{0x0, 0x7F},       {0x80, 0x7FF},       {0x800, 0xD7FF},
                                                       {0xE000, 0xFFFF},  {0x10000, 0x10FFFF}};
        const auto& r = kRanges[rng() % std::size(kRanges)];
        const auto cp = r[0] + static_cast<std::uint32_t>(rng() % (r[1] - r[0] + 1));
        std::string out;
        ozra::json::append_utf8(out, cp);
        return out;
    };
    int valid = 0, invalid = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const std::size_t n = rng() % 120;
        const bool ascii_runs = rng() % 2 == 0;
        for (std::size_t k = 0; k < n; ++k) text += ascii_runs && rng() % 3 != 0 ? std::string(rng() % 40, 'x') : character();
        ASSERT_TRUE(agreed_answer(text)) << hex(text);
        ++valid;
        if (text.empty()) continue;
        // One byte changed, dropped or added.
        std::string changed = text;
        const std::size_t at = rng() % changed.size();
        switch (rng() % 3) {
            case 0: changed[at] = static_cast<char>(rng()); break;
            case 1: changed.erase(at, 1); break;
            default: changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(rng())); break;
        }
        (agreed_answer(changed) ? valid : invalid) += 1;
    }
    EXPECT_GT(invalid, 5000);  // the mutations reach the faults
    // Random bytes.
    for (int i = 0; i < 20000; ++i) {
        std::string bytes(rng() % 100, '\0');
        for (char& c : bytes) c = static_cast<char>(rng() % 4 == 0 ? rng() : rng() % 0x80);
        agreed_answer(bytes);
    }
}

}  // namespace
