#pragma once
// Hexadecimal text read back into bytes.
#include <cstdint>
#include <span>
#include <string_view>

namespace ozra::platform {

// `text` as exactly out.size() bytes, two digits a byte, either case. False when the length
// differs or a character is not a digit; `out` may then hold part of the bytes.
bool decode_hex(std::string_view text, std::span<std::uint8_t> out) noexcept;

}  // namespace ozra::platform
