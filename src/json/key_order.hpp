#pragma once
// The pieces of RFC 8785 key ordering that every canonicalizer shares: the UTF-16 order of
// keys held as UTF-8, which keys need more than byte order, and an eight-byte prefix that
// settles most comparisons at once.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/utf8.hpp"

namespace ozra::json {

// True when key a sorts before key b by UTF-16 code units. A byte that starts no UTF-8
// sequence stands for the unit of its value; two keys of the same units (possible only
// where one is not UTF-8) are ordered by their bytes. Nothing is allocated.
bool utf16_key_less(std::string_view a, std::string_view b);

// How two keys' order is found.
enum class KeyOrder : std::uint8_t {
    Bytes,  // UTF-8 without a character from U+E000 up: byte order is UTF-16 order
    Wide,   // UTF-8 with one: byte order but for one case (utf8_key_less)
    Units,  // not UTF-8: unit by unit (utf16_key_less)
};

// Where the bytes of a and b first differ (the shorter length when one starts the other).
inline std::size_t first_difference(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) return i + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
            break;
        }
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The UTF-16 order of UTF-8 keys is their byte order with the lead bytes 0xEE and 0xEF
// raised above 0xF4: a character from U+E000 to U+FFFF (lead 0xEE or 0xEF) sorts after a
// supplementary one (lead 0xF0 to 0xF4), whose first UTF-16 unit is a surrogate (0xD800 to
// 0xDBFF); every other pair of characters keeps its byte order. 0xF5 and 0xF6, which the
// two leads become, never occur in UTF-8.
constexpr unsigned utf16_order_byte(unsigned byte) noexcept { return (byte & 0xFE) == 0xEE ? byte + 7 : byte; }

// Whether UTF-8 key a sorts before UTF-8 key b by UTF-16 code units.
inline bool utf8_key_less(std::string_view a, std::string_view b) noexcept {
    const std::size_t i = first_difference(a, b);
    if (i == a.size() || i == b.size()) return a.size() < b.size();
    return utf16_order_byte(static_cast<unsigned char>(a[i])) < utf16_order_byte(static_cast<unsigned char>(b[i]));
}

// The order of a key known to be UTF-8.
inline KeyOrder utf8_key_order(std::string_view key) noexcept {
    for (char c : key)
        if (static_cast<unsigned char>(c) >= 0xEE) return KeyOrder::Wide;
    return KeyOrder::Bytes;
}

// How many bytes at the start of `key` are ASCII, eight at a time.
inline std::size_t ascii_prefix_length(std::string_view key) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, key.data() + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (i < key.size() && static_cast<unsigned char>(key[i]) < 0x80) ++i;
    return i;
}

// For UTF-8 keys without a character from U+E000 up (lead bytes 0xEE to 0xF4) byte order
// equals UTF-16 order; only supplementary characters, whose surrogates sort below U+E000,
// change places. Keys that are not UTF-8 at all (possible only in text that was never
// checked) are compared by their units.
inline KeyOrder key_order(std::string_view key) {
    // Most keys are ASCII: settle those eight bytes at a time, a short one in two
    // overlapping four-byte looks.
    if (key.size() >= 4 && key.size() <= 8) {
        std::uint32_t head = 0, tail = 0;
        std::memcpy(&head, key.data(), 4);
        std::memcpy(&tail, key.data() + key.size() - 4, 4);
        if (((head | tail) & 0x80808080U) == 0) return KeyOrder::Bytes;
    }
    const std::size_t i = ascii_prefix_length(key);
    if (i == key.size()) return KeyOrder::Bytes;
    const std::string_view rest = key.substr(i);
    return valid_utf8(rest) ? utf8_key_order(rest) : KeyOrder::Units;
}

inline bool needs_utf16_order(std::string_view key) { return key_order(key) != KeyOrder::Bytes; }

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

// A Wide key's sort prefix: its leads 0xEE and 0xEF raised (utf16_order_byte), so that
// for UTF-8 keys different prefixes compare as the keys do.
inline std::uint64_t raise_wide_leads(std::uint64_t prefix) noexcept {
    std::uint64_t raised = 0;
    for (int shift = 0; shift < 64; shift += 8)
        raised |= std::uint64_t{utf16_order_byte(static_cast<unsigned>(prefix >> shift) & 0xFF)} << shift;
    return raised;
}

// The prefix by which a key of the given order is sorted.
inline std::uint64_t key_sort_prefix(std::string_view key, KeyOrder order) noexcept {
    const std::uint64_t prefix = key_sort_prefix(key);
    return order == KeyOrder::Wide ? raise_wide_leads(prefix) : prefix;
}

// Whether key a sorts before key b, given their orders and sort prefixes (by
// key_sort_prefix(key, order)): the prefixes first, then the bytes, where both are UTF-8;
// unit by unit otherwise.
inline bool key_less(std::string_view a, std::uint64_t prefix_a, KeyOrder order_a, std::string_view b,
                     std::uint64_t prefix_b, KeyOrder order_b) {
    if (order_a == KeyOrder::Units || order_b == KeyOrder::Units) return utf16_key_less(a, b);
    if (prefix_a != prefix_b) return prefix_a < prefix_b;
    return utf8_key_less(a, b);
}

}  // namespace ozra::json
