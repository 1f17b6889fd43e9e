#include "platform/utf8_error.hpp"

#include <cstddef>
#include <cstdint>

#include "platform/utf8.hpp"

namespace ozra::platform {

namespace {

struct Fault {
    std::size_t at;
    std::size_t length;  // 0: the bytes end inside the sequence
};

// The allowed range of the second byte after a lead byte, or none for a byte that leads
// nothing.
bool second_byte_range(std::uint8_t lead, std::uint8_t& low, std::uint8_t& high, std::size_t& width) {
    low = 0x80;
    high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        width = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        width = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    return true;
}

// The fault of the sequence at `at`, which is known not to be well-formed.
Fault fault_at(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t low = 0, high = 0;
    std::size_t width = 0;
    if (!second_byte_range(byte(at), low, high, width)) return {at, 1};
    for (std::size_t k = 1; k < width; ++k) {
        if (at + k >= bytes.size()) return {at, 0};
        const std::uint8_t b = byte(at + k);
        const bool fits = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) return {at, k};
    }
    return {at, width};  // not reached for a faulty sequence
}

}  // namespace

std::optional<std::string> utf8_error_text(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = utf8_sequence_length(bytes, at);
        if (length == 0) {
            const Fault f = fault_at(bytes, at);
            if (f.length == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(f.at);
            return "invalid utf-8 sequence of " + std::to_string(f.length) + " bytes from index " + std::to_string(f.at);
        }
        at += length;
    }
    return std::nullopt;
}

}  // namespace ozra::platform
