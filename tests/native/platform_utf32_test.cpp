// UTF-8 from code points: each kind of block the vector road takes (ASCII, two-byte,
// three-byte) and the mixed ones it hands to the one-at-a-time road, at every length and
// offset around a block, against the one-at-a-time conversion and hand-written encodings.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/utf32.hpp"

namespace {

using ozra::platform::utf8_from_utf32;
using ozra::platform::utf8_from_utf32_capacity;
using ozra::platform::utf8_from_utf32_scalar;

// Same shape as the UTF-16 helper: a capacity-sized buffer that the chosen road writes into,
// trimmed to the returned byte count, or empty when the input is refused.
std::optional<std::string> convert(const std::vector<std::uint32_t>& code_points, bool vector) {
    std::string out(utf8_from_utf32_capacity(code_points.size()), '\0');
    const auto n = vector ? utf8_from_utf32(code_points, out.data()) : utf8_from_utf32_scalar(code_points, out.data());
    if (!n) return std::nullopt;
    out.resize(*n);
    return out;
}

// Both roads give the same answer; returns it.
std::optional<std::string> agreed(const std::vector<std::uint32_t>& code_points) {
    // The one-at-a-time road is the reference; the vector road must match it, and the reference
    // answer is returned.
    const auto scalar = convert(code_points, false);
    EXPECT_EQ(convert(code_points, true), scalar);
    return scalar;
}

TEST(PlatformUtf32, EachCharacterKindAsWrittenByHand) {
    struct Case {
        std::uint32_t code_point;
        std::string utf8;
    };
    // NUL is built as std::string(1, '\0') because a literal holding only it would convert to an
    // empty std::string.
    const Case cases[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x4E2D, "\xE4\xB8\xAD"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        // Counts 7, 8 and 9 put the run's end just before, on and just after a multiple of eight
        // code points; 40 adds a long run with a tail.
        for (std::size_t copies : {1u, 7u, 8u, 9u, 40u}) {
            std::string utf8;
            for (std::size_t k = 0; k < copies; ++k) utf8 += c.utf8;
            EXPECT_EQ(agreed(std::vector<std::uint32_t>(copies, c.code_point)), utf8)
                << std::hex << c.code_point << " x" << std::dec << copies;
        }
    }
}

TEST(PlatformUtf32, SurrogatesAndValuesPastTheLastCodePointAreRefusedAtEveryPlace) {
    for (const std::uint32_t filler : {0x61u, 0x416u, 0x4E2Du}) {
        // Both ends of the surrogate range, the first value past 0x10FFFF and the largest 32-bit
        // value must each be refused.
        for (const std::uint32_t bad : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
            for (std::size_t at = 0; at <= 20; ++at) {
                std::vector<std::uint32_t> code_points(at, filler);
                code_points.push_back(bad);
                EXPECT_EQ(agreed(code_points), std::nullopt) << at;
                // Twelve fillers after the bad value check that it is refused in the middle of a
                // text as well as at the end.
                code_points.insert(code_points.end(), 12, filler);
                EXPECT_EQ(agreed(code_points), std::nullopt) << at;
            }
        }
    }
}

TEST(PlatformUtf32, BlocksOfEveryKindAtEveryOffset) {
    // A fourth kind, code points above 0xFFFF that take four bytes, is paired with each other
    // kind; `at` from 0 to 10 shifts where the 27-point body begins.
    const std::vector<std::uint32_t> kinds[] = {
        {0x20, 0x41, 0x7F}, {0x80, 0xE9, 0x7FF}, {0x800, 0x4E2D, 0xD7FF, 0xE000, 0xFFFF}, {0x10000, 0x1F600}};
    for (const auto& lead : kinds) {
        for (const auto& body : kinds) {
            for (std::size_t at = 0; at <= 10; ++at) {
                std::vector<std::uint32_t> code_points;
                for (std::size_t k = 0; k < at; ++k) code_points.push_back(lead[k % lead.size()]);
                for (std::size_t k = 0; k < 27; ++k) code_points.push_back(body[k % body.size()]);
                EXPECT_TRUE(agreed(code_points).has_value());
            }
        }
    }
}

TEST(PlatformUtf32, RandomTexts) {
    std::mt19937 rng(7);
    // The pool holds the edges of each byte length and both sides of the surrogate gap, all of
    // them valid, so every text must convert.
    const std::uint32_t pool[] = {0x00, 0x41, 0x7F, 0x80, 0xFF, 0x7FF, 0x800, 0x4E2D, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint32_t> code_points;
        const std::size_t length = rng() % 80;
        // Runs of one kind, so that whole blocks of a kind occur often.
        while (code_points.size() < length) {
            const std::uint32_t c = pool[rng() % std::size(pool)];
            // Runs of 1 to 12 copies of one code point; the last run may carry the text past
            // `length`, which just ends the loop.
            code_points.insert(code_points.end(), 1 + rng() % 12, c);
        }
        EXPECT_TRUE(agreed(code_points).has_value());
    }
}

}  // namespace
