#pragma once
// UTF-8 from UTF-16 in the machine's byte order: how a long text outside ASCII leaves the
// interpreter fastest (its own UTF-8 encoder takes a character at a time; UTF-16 comes out
// as a plain copy, and runs of ASCII, of two-byte and of three-byte characters are turned
// into UTF-8 sixteen units at a time here).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ozra::platform {

// What the output may need past the UTF-8 it receives: blocks are stored whole.
inline constexpr std::size_t kUtf8FromUtf16Slack = 32;

// The most bytes utf8_from_utf16 writes for `units` units, slack included.
constexpr std::size_t utf8_from_utf16_capacity(std::size_t units) { return 3 * units + kUtf8FromUtf16Slack; }

// Writes the UTF-8 form of `units` at `out` (room for utf8_from_utf16_capacity bytes) and
// gives its length; none when a surrogate is not in a pair (nothing of the output counts).
std::optional<std::size_t> utf8_from_utf16(std::span<const std::uint16_t> units, char* out) noexcept;

// The same, a unit at a time, for tests that hold the two against each other.
std::optional<std::size_t> utf8_from_utf16_scalar(std::span<const std::uint16_t> units, char* out) noexcept;

}  // namespace ozra::platform
