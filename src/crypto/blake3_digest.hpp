#pragma once
// BLAKE3 digests, one-shot and incremental, with 64-digit lowercase hex output.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <blake3.h>

#include "crypto/secret.hpp"

namespace ozra::crypto {

using Digest = std::array<std::uint8_t, 32>;

class Blake3 {
public:
    Blake3() { blake3_hasher_init(&state_); }
    // BLAKE3's keyed mode: a MAC under the 32-byte key.
    explicit Blake3(std::span<const std::uint8_t, 32> key) { blake3_hasher_init_keyed(&state_, key.data()); }
    Blake3& update(std::span<const std::uint8_t> bytes) {
        blake3_hasher_update(&state_, bytes.data(), bytes.size());
        return *this;
    }
    Blake3& update(std::string_view text) {
        blake3_hasher_update(&state_, text.data(), text.size());
        return *this;
    }
    // Length-prefixed framing: the value's length as u64 little-endian, then the value.
    Blake3& update_framed(std::span<const std::uint8_t> bytes);
    Blake3& update_framed(std::string_view text);
    Digest finalize() const {
        Digest out{};
        blake3_hasher_finalize(&state_, out.data(), out.size());
        return out;
    }

private:
    blake3_hasher state_;
};

Digest blake3(std::span<const std::uint8_t> bytes);
Digest blake3(std::string_view text);

std::string to_hex(std::span<const std::uint8_t> bytes);

// BLAKE3's key derivation mode: the 32-byte key that `context` (a fixed text naming one
// purpose) derives from the secret `material`. The hasher's state is wiped after use.
SecretArray<32> blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material);

// BLAKE3 keyed with the secret `key` (a MAC) over `parts` in order, with no separator. The
// hasher's state, which holds the key, is wiped after use.
Digest blake3_keyed(std::span<const std::uint8_t, 32> key, std::initializer_list<std::string_view> parts);

// BLAKE3 of the bytes as 64 lowercase hexadecimal digits.
std::string blake3_hex(std::span<const std::uint8_t> bytes);
std::string blake3_hex(std::string_view text);

}  // namespace ozra::crypto
