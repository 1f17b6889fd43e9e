/*
 * Holds secrets in types that cannot be copied and that overwrite their storage with
 * sodium_memzero when destroyed or moved from. SecretArray keeps N octets inline, so a move copies
 * the octets and then zeros the source. SecretBytes keeps a vector whose buffer changes hands on a
 * move, so only the destination's old contents need wiping. Neither type grows after construction.
 */
#pragma once
// Storage for secrets (seeds, derived keys, passphrases, decrypted plaintext): move-only,
// allocated once at its final size, and overwritten with zeros when dropped or moved from.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ozra::crypto {

template <std::size_t N>
class SecretArray {
public:
    SecretArray() = default;
    // The source stays usable, holding N zero octets.
    SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
    SecretArray& operator=(SecretArray&& other) noexcept {
        // Without this guard, a self-move would zero the object's own secret.
        if (this != &other) {
            bytes_ = other.bytes_;
            other.wipe();
        }
        return *this;
    }
    SecretArray(const SecretArray&) = delete;
    SecretArray& operator=(const SecretArray&) = delete;
    ~SecretArray() { wipe(); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }
    std::span<std::uint8_t, N> span() { return bytes_; }
    std::span<const std::uint8_t, N> span() const { return bytes_; }

private:
    void wipe() { sodium_memzero(bytes_.data(), bytes_.size()); }
    std::array<std::uint8_t, N> bytes_{};
};

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    explicit SecretBytes(std::string_view text) : bytes_(text.begin(), text.end()) {}
    // The vector's move leaves the source empty, so its destructor has nothing to wipe.
    SecretBytes(SecretBytes&& other) noexcept = default;  // the vector's buffer moves, nothing is copied
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            // The old buffer is freed by the assignment below, so it is zeroed first.
            wipe();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::span<std::uint8_t> span() { return bytes_; }
    std::span<const std::uint8_t> span() const { return bytes_; }

    // Shortens the secret; the bytes cut off are wiped first. Never reallocates.
    void truncate(std::size_t size) {
        if (size >= bytes_.size()) return;
        // Shrinking a vector keeps its capacity, so the tail is zeroed in place and no copy of the
        // secret is left behind.
        sodium_memzero(bytes_.data() + size, bytes_.size() - size);
        bytes_.resize(size);
    }

private:
    void wipe() {
        // An empty vector may have no buffer to write to.
        if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace ozra::crypto
