/*
 * Implements the BLAKE3 helpers: length-framed updates for the incremental hasher, one-shot and
 * hex digests, key derivation, and a keyed MAC over several parts. The last two run on a
 * SecretHasher, whose destructor zeroes the hasher state whenever the function returns.
 */
#include "crypto/blake3_digest.hpp"

namespace ozra::crypto {
namespace {

// Encodes n as eight little-endian bytes, lowest first: 5 becomes 05 00 00 00 00 00 00 00.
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
    // Prefixing each value with its length keeps concatenations apart: framed "ab" then "c" hashes
    // differently from framed "a" then "bc".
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
        // The high nibble comes first, so 0xA7 gives "a7".
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0xf];
    }
    return out;
}

namespace {

// A hasher whose state is wiped when it is dropped: its state holds its key or the
// chaining values of the secret it was given.
struct SecretHasher {
    blake3_hasher state;
    ~SecretHasher() { sodium_memzero(&state, sizeof state); }
};

}  // namespace

SecretArray<32> blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material) {
    SecretHasher hasher;
    // The raw variant takes the context as a pointer and a length, so it needs no terminating NUL.
    blake3_hasher_init_derive_key_raw(&hasher.state, context.data(), context.size());
    blake3_hasher_update(&hasher.state, material.data(), material.size());
    SecretArray<32> key;
    blake3_hasher_finalize(&hasher.state, key.data(), key.size());
    return key;
}

Digest blake3_keyed(std::span<const std::uint8_t, 32> key, std::initializer_list<std::string_view> parts) {
    SecretHasher hasher;
    blake3_hasher_init_keyed(&hasher.state, key.data());
    for (std::string_view part : parts) blake3_hasher_update(&hasher.state, part.data(), part.size());
    Digest out{};
    blake3_hasher_finalize(&hasher.state, out.data(), out.size());
    return out;
}

std::string blake3_hex(std::span<const std::uint8_t> bytes) { return to_hex(blake3(bytes)); }
std::string blake3_hex(std::string_view text) { return to_hex(blake3(text)); }

}  // namespace ozra::crypto
