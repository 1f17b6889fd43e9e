#pragma once
// UTF-8 from code points (UTF-32 in the machine's byte order): how a long text of mostly
// three-byte characters leaves the interpreter fastest. Its own UTF-8 encoder takes a
// character at a time; the code points come out as a plain widening copy, and runs of
// ASCII, of two-byte and of three-byte characters are turned into UTF-8 eight at a time
// here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ozra::platform {

// What the output may need past the UTF-8 it receives: blocks are stored whole.
inline constexpr std::size_t kUtf8FromUtf32Slack = 32;

// The most bytes utf8_from_utf32 writes for `count` code points, slack included.
constexpr std::size_t utf8_from_utf32_capacity(std::size_t count) { return 4 * count + kUtf8FromUtf32Slack; }

// Writes the UTF-8 form of `code_points` at `out` (room for utf8_from_utf32_capacity
// bytes) and gives its length; none when one is a surrogate or above U+10FFFF (nothing of
// the output counts then).
std::optional<std::size_t> utf8_from_utf32(std::span<const std::uint32_t> code_points, char* out) noexcept;

// The same, a code point at a time, for tests that hold the two against each other.
std::optional<std::size_t> utf8_from_utf32_scalar(std::span<const std::uint32_t> code_points, char* out) noexcept;

}  // namespace ozra::platform
