#pragma once
// Delegation envelopes: the operator's Ed25519-signed hand-over of the decision on one
// action (named by its 32-byte action hash) to another key, within a scope and a validity
// window. It takes effect only with a human co-sign: an approval token signed by the
// authorized key over the raw action hash. Envelopes are minted elsewhere and only verified
// here, without state; trust in the operator key is the caller's to assert.
//
// Wire (integers unsigned, big-endian; S = sub_len, C = scope_len):
//   0 version u8 (1) | 1 action_hash[32] | 33 nonce[32] | 65 expiry u64 | 73 not_before u64 |
//   81 authorized_key[32] | 113 sub_len u32 | 117 sub[S] | 117+S scope_len u32 |
//   121+S scope[C] | 121+S+C signature[64] | 185+S+C operator_pubkey[32]   = 217 + S + C bytes
// The signature covers DELEGATION_SIGNING_DOMAIN and every byte before the signature.
// Good from not_before up to, not including, expiry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/approval_token.hpp"

namespace ozra::protocol {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using ActionHash = std::array<std::uint8_t, 32>;

struct Delegation {
    Ed25519PublicKey authorized_key{};
    std::string sub;
    std::string scope;
    std::uint64_t expiry = 0;      // the first second at which it is no longer good
    std::uint64_t not_before = 0;  // the first second at which it is good
};

struct DelegationError {
    struct Malformed {
        std::string_view detail;  // a fixed text
    };
    struct UnsupportedVersion {
        std::uint8_t version;
    };
    struct OperatorKeyMismatch {};
    struct InvalidSignature {};
    struct ActionHashMismatch {};
    struct ScopeMismatch {
        std::string scope;
        std::string required;
    };
    struct SelfDelegation {};
    struct NotYetValid {
        std::uint64_t not_before;
        std::uint64_t now;
    };
    struct Expired {
        std::uint64_t expiry;
        std::uint64_t now;
    };
    struct CoSign {
        ApprovalTokenError error;
    };
    using Variant = std::variant<Malformed, UnsupportedVersion, OperatorKeyMismatch, InvalidSignature,
                                 ActionHashMismatch, ScopeMismatch, SelfDelegation, NotYetValid, Expired, CoSign>;

    Variant value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    // Such as "malformed: envelope too short" or "human co-sign (approval token) failed: "
    // followed by the token error's display text.
    std::string display() const;
};

inline constexpr std::size_t kDelegationMinSize = 217;

// Reads the envelope and verifies it, then the co-sign token; the first failure in this
// order decides: too short, version, sub length, sub UTF-8, scope length, scope UTF-8,
// trailing bytes, operator key, signature, self-delegation, action hash, scope, not yet
// valid, expired, co-sign. The co-sign token is checked over the 32 raw action-hash bytes,
// against the authorized key alone, with no nonces seen.
std::expected<Delegation, DelegationError> verify_delegation_envelope(
    std::span<const std::uint8_t> wire, const Ed25519PublicKey& registered_operator_key,
    const ActionHash& action_hash, std::span<const std::uint8_t> approval_token, std::string_view required_scope,
    TokenDecision required_decision, std::uint64_t now);

}  // namespace ozra::protocol
