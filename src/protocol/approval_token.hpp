#pragma once
// Approval tokens: an approver's Ed25519-signed word on one action, within one scope,
// good through a given second, under a one-time nonce. Tokens are minted elsewhere and only
// verified here, without state: the caller supplies the clock, the registered keys and the
// nonces already seen, and records the nonce of an accepted token itself.
//
// Wire (integers unsigned, big-endian; L = scope_len):
//   0 nonce[32] | 32 expiry u64 | 40 decision u8 (1 approve, 2 reject) | 41 scope_len u32 |
//   45 scope[L] (UTF-8) | 45+L signature[64] | 109+L public key[32]      = 141 + L bytes
// The signature covers APPROVAL_TOKEN_DOMAIN, nonce, expiry, decision, scope_len, scope and
// then the action bytes the caller presents, with no length prefix; not the public key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

namespace ozra::protocol {

enum class TokenDecision : std::uint8_t { Approve = 1, Reject = 2 };

// "approved" or "rejected".
std::string_view token_decision_text(TokenDecision decision);
// The decision named exactly "approved" or "rejected"; none for any other text.
std::optional<TokenDecision> token_decision_from_text(std::string_view text);
// A decision byte as "0x" and two lowercase hex digits, such as "0x07".
std::string decision_tag_text(std::uint8_t tag);

using TokenNonce = std::array<std::uint8_t, 32>;

struct TokenNonceHash {
    // Nonces are random; their first bytes spread well enough. Crafted nonces that share
    // them only make a lookup as slow as scanning the caller's list.
    std::size_t operator()(const TokenNonce& nonce) const noexcept {
        std::size_t h = 0;
        std::memcpy(&h, nonce.data(), sizeof h);
        return h;
    }
};

using TokenNonceSet = std::unordered_set<TokenNonce, TokenNonceHash>;

struct ApprovalToken {
    TokenNonce nonce{};
    std::uint64_t expiry = 0;  // the last second at which the token is good
    TokenDecision decision = TokenDecision::Approve;
    std::string scope;
    std::string approver_public_key;  // base64 of the 32 key bytes
};

struct ApprovalTokenError {
    struct Expired {
        std::uint64_t expiry;
        std::uint64_t now;
    };
    struct ReplayedNonce {};
    struct OutOfScope {
        std::string scope;
        std::string required;
    };
    struct UnregisteredKey {};
    struct InvalidSignature {};
    struct Malformed {
        std::string_view detail;  // one of the fixed texts below
    };
    struct InvalidDecision {
        std::uint8_t tag;
    };
    struct OutOfDecision {
        TokenDecision decision;
        TokenDecision required;
    };
    using Variant = std::variant<Expired, ReplayedNonce, OutOfScope, UnregisteredKey, InvalidSignature, Malformed,
                                 InvalidDecision, OutOfDecision>;

    Variant value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    // The text quoted where the error is embedded in another message, such as
    // "approval token has expired (expiry 150, now 151)".
    std::string display() const;
};

inline constexpr std::size_t kApprovalTokenMinSize = 141;

// The signed message for the given fields and action bytes.
std::string approval_token_message(std::span<const std::uint8_t> action_bytes, const TokenNonce& nonce,
                                   std::uint64_t expiry, TokenDecision decision, std::string_view scope);

// Reads the token and verifies it; the first failure in this order decides: too short,
// decision byte, scope length, scope UTF-8, trailing bytes, registered key (base64 text
// compared byte for byte), signature, expiry (now > expiry), seen nonce, scope (exact),
// decision.
std::expected<ApprovalToken, ApprovalTokenError> parse_and_verify_approval_token(
    std::span<const std::uint8_t> token, std::span<const std::uint8_t> action_bytes, std::uint64_t now,
    const TokenNonceSet& seen_nonces, std::string_view required_scope, TokenDecision required_decision,
    std::span<const std::string> registered_keys);

}  // namespace ozra::protocol
