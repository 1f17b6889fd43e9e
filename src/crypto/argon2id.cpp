/*
 * Checks Argon2id cost parameters and derives keys with the argon2 library. Derivation first runs
 * the same cost check that callers can run on their own, then bounds each length to the library's
 * 32-bit fields, and finally fills an argon2_context and runs argon2_ctx in its Argon2id mode.
 */
#include "crypto/argon2id.hpp"

#include <argon2.h>

namespace ozra::crypto {

std::optional<std::string> argon2id_cost_refusal(const Argon2Cost& cost) {
    // Each lane needs at least 8 KiB, so with 4 lanes memory_kib must be at least 32. With lanes
    // at 0 this bound is 0, and that case falls through to the lane check below.
    const std::uint64_t per_lane_minimum = 8ull * cost.lanes;  // no overflow in 64 bits
    if (cost.memory_kib < 8 || cost.memory_kib < per_lane_minimum) return "memory cost is too small";
    if (cost.passes == 0) return "time cost is too small";
    if (cost.lanes == 0) return "not enough threads";
    return std::nullopt;
}

std::expected<void, std::string> argon2id_derive(std::span<const std::uint8_t> password,
                                                 std::span<const std::uint8_t> salt, const Argon2Cost& cost,
                                                 std::span<std::uint8_t> out) {
    if (auto refusal = argon2id_cost_refusal(cost)) return std::unexpected(std::move(*refusal));

    // The context's length fields are 32-bit, so longer spans are refused here rather than
    // truncated by the casts below.
    if (password.size() > 0xFFFFFFFFu || salt.size() > 0xFFFFFFFFu || out.size() > 0xFFFFFFFFu) {
        return std::unexpected(std::string("input too long"));
    }

    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    // With no flags set the library only reads the password; it wipes its own blocks.
    ctx.pwd = const_cast<std::uint8_t*>(password.data());
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = cost.passes;
    ctx.m_cost = cost.memory_kib;
    ctx.lanes = cost.lanes;
    ctx.threads = 1;  // the module starts no threads
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    // Any other library result is returned as the library's own message text.
    if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
    return {};
}

}  // namespace ozra::crypto
