#pragma once
// SHA-256, for the digests that outside tools recompute (the records file of an evidence
// bundle).
#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace ozra::crypto {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// The same digest over bytes given in pieces, so that a file of any length is hashed as it
// streams by without being kept.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything given; the stream then starts over, empty.
    std::array<std::uint8_t, 32> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ozra::crypto
