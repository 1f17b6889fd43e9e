#pragma once
// Argon2id (version 0x13) key derivation, one thread, lanes as given.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace ozra::crypto {

struct Argon2Cost {
    std::uint32_t memory_kib = 0;
    std::uint32_t passes = 0;
    std::uint32_t lanes = 0;
};

// Why Argon2 does not allow `cost`, checked in this order: memory below 8 KiB or below 8 KiB
// per lane ("memory cost is too small"), no pass ("time cost is too small"), no lane ("not
// enough threads"); none when it is allowed.
std::optional<std::string> argon2id_cost_refusal(const Argon2Cost& cost);

// Fills `out` with the key derived from `password` and `salt`, with no secret and no
// associated data. Costs that Argon2 does not allow are refused before any memory is
// taken (argon2id_cost_refusal). The caller bounds the work: this function does what it
// is given.
std::expected<void, std::string> argon2id_derive(std::span<const std::uint8_t> password,
                                                 std::span<const std::uint8_t> salt, const Argon2Cost& cost,
                                                 std::span<std::uint8_t> out);

}  // namespace ozra::crypto
