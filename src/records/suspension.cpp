/*
 * Fills and checks a suspension block. A scheme word becomes a context scheme. A resume token is
 * drawn from sixteen random bytes and kept only as its BLAKE3 hex digest. At resumption, the
 * presented token and the rehydrated context blob are each hashed and compared with what the block
 * recorded.
 */
#include "records/suspension.hpp"

#include <array>
#include <cstdint>

#include "crypto/blake3_digest.hpp"
#include "platform/hex.hpp"
#include "platform/random.hpp"

namespace ozra::records {

ContextScheme context_scheme_from_word(std::string_view word) noexcept {
    if (word == "none") return ContextScheme::None;
    if (word == "langgraph") return ContextScheme::Langgraph;
    return ContextScheme::Customer;
}

std::expected<ResumeToken, platform::OsError> mint_resume_token() {
    std::array<std::uint8_t, 16> random{};
    // A failed draw returns the random source's error before any token text is built.
    if (auto drawn = platform::try_random_bytes(random); !drawn) return std::unexpected(std::move(drawn.error()));
    ResumeToken out;
    out.token = "rt_" + crypto::to_hex(random);
    out.hash = crypto::blake3_hex(out.token);
    return out;
}

bool resume_token_matches(std::string_view resume_token_hash, std::string_view token) {
    return platform::is_lower_hex_digest(resume_token_hash) && resume_token_hash == crypto::blake3_hex(token);
}

std::optional<std::string> context_loss(const ContextRef& ref, std::span<const std::uint8_t> blob) {
    if (ref.scheme == ContextScheme::None) {
        if (!blob.empty()) return "scheme=none but a non-empty context blob was presented";
        // Under scheme none the reference must still pin the digest of zero bytes, so a wrong
        // recorded hash counts as a loss even when no blob is presented.
        if (crypto::blake3_hex(std::string_view{}) != ref.hash) return "scheme=none context hash does not pin the empty blob";
        return std::nullopt;
    }
    if (blob.empty()) return "rehydrate returned no blob (context gone)";
    std::string digest = crypto::blake3_hex(blob);
    if (digest != ref.hash) return "rehydrated blob hash " + digest + " != signed context_ref.hash " + ref.hash;
    return std::nullopt;
}

}  // namespace ozra::records
