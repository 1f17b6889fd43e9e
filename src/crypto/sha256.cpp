#include "crypto/sha256.hpp"

#include <openssl/sha.h>

#include "platform/panic.hpp"

namespace ozra::crypto {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> out{};
    if (SHA256(bytes.data(), bytes.size(), out.data()) == nullptr) panic("SHA-256 digest failed");
    return out;
}

}  // namespace ozra::crypto
