#pragma once
// Operating-system randomness. Every request goes through one seam so that tests can
// make the source fail.
#include <cstdint>
#include <expected>
#include <span>

#include "platform/os_error.hpp"

namespace ozra::platform {

// Fills `out` from getentropy in requests of at most 256 bytes. A failing request is an
// internal failure ("Error: <text> (os error <n>)"), never retried.
void random_bytes(std::span<std::uint8_t> out);

// The same, reporting a failing request as a value (for callers with an error of their own).
std::expected<void, OsError> try_random_bytes(std::span<std::uint8_t> out);

// Test seam: replaces the source; nullptr restores getentropy. The function returns 0 on
// success or an errno value.
using RandomSource = int (*)(void* buffer, std::size_t length);
void set_random_source(RandomSource source);

}  // namespace ozra::platform
