// UTF-8 from UTF-16: each kind of block the vector road takes (ASCII, two-byte, three-byte)
// and the mixed ones it hands to the unit-by-unit road, at every length and offset around
// a block, against the unit-by-unit conversion and against hand-written encodings.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/utf16.hpp"

namespace {

using ozra::platform::utf8_from_utf16;
using ozra::platform::utf8_from_utf16_capacity;
using ozra::platform::utf8_from_utf16_scalar;

// Sizes the buffer from the capacity function for the unit count, lets the chosen road write into
// it, then trims to the byte count it returns; an empty result from the road means the units were
// refused.
std::optional<std::string> convert(const std::vector<std::uint16_t>& units, bool vector) {
    std::string out(utf8_from_utf16_capacity(units.size()), '\0');
    const auto n = vector ? utf8_from_utf16(units, out.data()) : utf8_from_utf16_scalar(units, out.data());
    if (!n) return std::nullopt;
    out.resize(*n);
    return out;
}

// Both roads give the same answer; returns it.
std::optional<std::string> agreed(const std::vector<std::uint16_t>& units) {
    // The unit-by-unit road is the reference: a mismatch from the vector road is reported, but the
    // reference answer is still returned.
    const auto scalar = convert(units, false);
    EXPECT_EQ(convert(units, true), scalar);
    return scalar;
}

TEST(PlatformUtf16, EachCharacterKindAsWrittenByHand) {
    struct Case {
        std::vector<std::uint16_t> units;
        std::string utf8;
    };
    const Case cases[] = {
        {{0x41}, "A"},
        {{0x7F}, "\x7F"},
        {{0x80}, "\xC2\x80"},
        {{0xE9}, "\xC3\xA9"},
        {{0x7FF}, "\xDF\xBF"},
        {{0x800}, "\xE0\xA0\x80"},
        {{0x4E2D}, "\xE4\xB8\xAD"},
        {{0xD7FF}, "\xED\x9F\xBF"},
        {{0xE000}, "\xEE\x80\x80"},
        {{0xFFFF}, "\xEF\xBF\xBF"},
        {{0xD800, 0xDC00}, "\xF0\x90\x80\x80"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        // For one-unit cases, 16 and 17 copies end exactly on and one unit past a multiple of 16,
        // and 40 copies leave a tail of 8.
        for (std::size_t copies : {1u, 16u, 17u, 40u}) {
            std::vector<std::uint16_t> units;
            std::string utf8;
            for (std::size_t k = 0; k < copies; ++k) {
                units.insert(units.end(), c.units.begin(), c.units.end());
                utf8 += c.utf8;
            }
            EXPECT_EQ(agreed(units), utf8) << std::hex << c.units[0] << " x" << std::dec << copies;
        }
    }
}

TEST(PlatformUtf16, UnpairedSurrogatesAtEveryPlaceAreRefused) {
    // The last entry puts a low surrogate before a high one, so neither half finds its partner.
    const std::vector<std::vector<std::uint16_t>> lone = {{0xD800}, {0xDBFF}, {0xDC00}, {0xDFFF}, {0xDC00, 0xD800}};
    // One-, two- and three-byte fillers put each of the vector road's kinds in the block around
    // the fault.
    for (const std::uint16_t filler : {std::uint16_t{0x61}, std::uint16_t{0x416}, std::uint16_t{0x4E2D}}) {
        for (const auto& bad : lone) {
            // Placing the fault after 0 to 40 fillers moves it through every position of the first
            // blocks; the second check adds 20 fillers so the fault is no longer at the end.
            for (std::size_t at = 0; at <= 40; ++at) {
                std::vector<std::uint16_t> units(at, filler);
                units.insert(units.end(), bad.begin(), bad.end());
                EXPECT_EQ(agreed(units), std::nullopt) << at;
                units.insert(units.end(), 20, filler);
                EXPECT_EQ(agreed(units), std::nullopt) << at;
            }
        }
    }
}

TEST(PlatformUtf16, BlocksOfEveryKindAtEveryOffset) {
    // Lead and body are one kind each; `at` lead units shift the 35-unit body so that its blocks
    // start at every offset, for every pairing of kinds.
    const std::vector<std::uint16_t> kinds[] = {
        {0x20, 0x41, 0x7F}, {0x80, 0xE9, 0x7FF}, {0x800, 0x4E2D, 0xD7FF, 0xE000, 0xFFFF}};
    for (const auto& lead : kinds) {
        for (const auto& body : kinds) {
            for (std::size_t at = 0; at <= 20; ++at) {
                std::vector<std::uint16_t> units;
                for (std::size_t k = 0; k < at; ++k) units.push_back(lead[k % lead.size()]);
                for (std::size_t k = 0; k < 35; ++k) units.push_back(body[k % body.size()]);
                const auto out = agreed(units);
                ASSERT_TRUE(out.has_value());
                // A pair across the next block's edge.
                units.insert(units.begin() + static_cast<std::ptrdiff_t>(15 - at % 16), {0xD83D, 0xDE00});
                // The pair went in at index 15 - at % 16: at = 0 puts it on units 15 and 16, and
                // at = 3 puts it on units 12 and 13.
                EXPECT_TRUE(agreed(units).has_value());
            }
        }
    }
}

TEST(PlatformUtf16, RandomTexts) {
    // A fixed seed keeps the 2000 texts the same on every run.
    std::mt19937 rng(7);
    const std::uint16_t pool[] = {0x00, 0x41, 0x7F, 0x80, 0xFF, 0x7FF, 0x800, 0x4E2D, 0xD7FF, 0xE000, 0xFFFF};
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint16_t> units;
        // The last run or pair may carry the text past `length`; that just ends the loop.
        const std::size_t length = rng() % 80;
        // Runs of one kind, so that whole blocks of a kind occur often.
        while (units.size() < length) {
            const std::uint16_t c = pool[rng() % std::size(pool)];
            const std::size_t run = 1 + rng() % 20;
            for (std::size_t k = 0; k < run; ++k) units.push_back(c);
            // One run in four is followed by a high surrogate from D800 to DBFF and a low one from
            // DC00 to DFFF, which is always a valid pair, so every text must convert.
            if (rng() % 4 == 0) units.insert(units.end(), {static_cast<std::uint16_t>(0xD800 + rng() % 0x400),
                                                            static_cast<std::uint16_t>(0xDC00 + rng() % 0x400)});
        }
        EXPECT_TRUE(agreed(units).has_value());
    }
}

}  // namespace
