#include "crypto/blake3_digest.hpp"

namespace ozra::crypto {
namespace {

std::array<std::uint8_t, 8> le64(std::uint64_t n) {
    std::array<std::uint8_t, 8> out{};
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(n & 0xff);
        n >>= 8;
    }
    return out;
}

}  // namespace

Blake3& Blake3::update_framed(std::span<const std::uint8_t> bytes) {
    update(le64(bytes.size()));
    return update(bytes);
}

Blake3& Blake3::update_framed(std::string_view text) {
    update(le64(text.size()));
    return update(text);
}

Digest blake3(std::span<const std::uint8_t> bytes) { return Blake3().update(bytes).finalize(); }
Digest blake3(std::string_view text) { return Blake3().update(text).finalize(); }

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0xf];
    }
    return out;
}

std::string blake3_hex(std::span<const std::uint8_t> bytes) { return to_hex(blake3(bytes)); }
std::string blake3_hex(std::string_view text) { return to_hex(blake3(text)); }

}  // namespace ozra::crypto
