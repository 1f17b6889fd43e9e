#pragma once
// Views of the same bytes as text or as raw bytes, without copying, and their comparison.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace ozra::platform {

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::ranges::equal(a, b);
}

}  // namespace ozra::platform
