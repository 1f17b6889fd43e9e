#pragma once
// The pieces of RFC 8785 key ordering that every canonicalizer shares: which keys need a
// UTF-16 comparison, and an eight-byte prefix that settles most comparisons at once.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/utf8.hpp"

namespace ozra::json {

// For UTF-8 keys without a character from U+E000 up (lead bytes 0xEE to 0xF4) byte order
// equals UTF-16 order; only supplementary characters, whose surrogates sort below U+E000,
// change places. Keys that are not UTF-8 at all (possible only in text that was never
// checked) are compared by their units too, so that one order holds for every key.
inline bool needs_utf16_order(std::string_view key) {
    // Most keys are ASCII: settle those eight bytes at a time, a short one in two
    // overlapping four-byte looks.
    if (key.size() >= 4 && key.size() <= 8) {
        std::uint32_t head = 0, tail = 0;
        std::memcpy(&head, key.data(), 4);
        std::memcpy(&tail, key.data() + key.size() - 4, 4);
        if (((head | tail) & 0x80808080U) == 0) return false;
    }
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, key.data() + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (i < key.size() && static_cast<unsigned char>(key[i]) < 0x80) ++i;
    if (i == key.size()) return false;
    bool ascii = true;
    for (char c : key.substr(i)) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0xEE && b <= 0xF4) return true;
        ascii = ascii && b < 0x80;
    }
    return !ascii && !valid_utf8(key);
}

// The key's first eight bytes, big-endian, zero-padded. Built in a register: a short copy
// to the stack read back as one word stalls.
inline std::uint64_t key_sort_prefix(std::string_view key) {
    std::uint64_t v = 0;
    if (key.size() >= 8) {
        std::memcpy(&v, key.data(), 8);
        return std::endian::native == std::endian::little ? std::byteswap(v) : v;
    }
    for (std::size_t i = 0; i < key.size(); ++i)
        v |= std::uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
    return v;
}

}  // namespace ozra::json
