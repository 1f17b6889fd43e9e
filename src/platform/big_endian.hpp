#pragma once
// Unsigned big-endian integers inside binary wires and containers. Readers take a position
// the caller has already checked against the length; they never look past at + width.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ozra::platform {

template <class U>
U read_be(std::span<const std::uint8_t> bytes, std::size_t at) {
    U value = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) value = static_cast<U>(value << 8 | bytes[at + i]);
    return value;
}

inline std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return read_be<std::uint32_t>(bytes, at);
}

inline std::uint64_t read_be64(std::span<const std::uint8_t> bytes, std::size_t at) {
    return read_be<std::uint64_t>(bytes, at);
}

template <class U>
void write_be(std::span<std::uint8_t> bytes, std::size_t at, U value) {
    for (std::size_t i = 0; i < sizeof(U); ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(U) - 1 - i)));
}

// Appends the value's bytes, most significant first.
template <class U>
void append_be(std::string& out, U value) {
    for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<char>(value >> (8 * (sizeof(U) - 1 - i))));
}

}  // namespace ozra::platform
