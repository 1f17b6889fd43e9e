/*
 * Verifies approval tokens without keeping state. Fixed offsets slice the wire form, and
 * approval_token_message rebuilds the signed bytes from the parsed fields and the caller's action
 * bytes. A strict Ed25519 check decides before the clock, the nonce set, the scope and the
 * decision are compared. The remaining functions give decisions, decision bytes and each error
 * case a text for messages.
 */
#include "protocol/approval_token.hpp"

#include <algorithm>

#include "crypto/base64.hpp"
#include "platform/big_endian.hpp"
#include "platform/bytes.hpp"
#include "platform/utf8.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/ed25519_verify.hpp"

namespace ozra::protocol {
namespace {

using platform::as_bytes;
using platform::as_text;

// Offsets into the wire form: the 4-byte scope length at 41 puts the scope at 45. The 64-byte
// signature and 32-byte key that follow the scope complete the 141 fixed bytes.
constexpr std::size_t kNonceAt = 0;
constexpr std::size_t kExpiryAt = 32;
constexpr std::size_t kDecisionAt = 40;
constexpr std::size_t kScopeLenAt = 41;
constexpr std::size_t kScopeAt = 45;
constexpr std::size_t kSignatureSize = 64;
constexpr std::size_t kKeySize = 32;

std::unexpected<ApprovalTokenError> failure(ApprovalTokenError::Variant error) {
    return std::unexpected(ApprovalTokenError{std::move(error)});
}

}  // namespace

// Any value other than Reject reads "approved".
std::string_view token_decision_text(TokenDecision decision) {
    return decision == TokenDecision::Reject ? "rejected" : "approved";
}

std::optional<TokenDecision> token_decision_from_text(std::string_view text) {
    if (text == "approved") return TokenDecision::Approve;
    if (text == "rejected") return TokenDecision::Reject;
    return std::nullopt;
}

std::string decision_tag_text(std::uint8_t tag) {
    constexpr std::string_view digits = "0123456789abcdef";
    // The high nibble comes first, then the low one: tag 7 gives "0x07" and 255 gives "0xff".
    return {'0', 'x', digits[tag >> 4], digits[tag & 0x0f]};
}

std::string ApprovalTokenError::display() const {
    struct Display {
        std::string operator()(const Expired& e) const {
            return "approval token has expired (expiry " + std::to_string(e.expiry) + ", now " + std::to_string(e.now) +
                   ")";
        }
        std::string operator()(const ReplayedNonce&) const { return "approval token nonce has been replayed"; }
        std::string operator()(const OutOfScope& e) const {
            return "approval token scope `" + e.scope + "` does not exactly match required scope `" + e.required + "`";
        }
        std::string operator()(const UnregisteredKey&) const { return "approver public key is not registered"; }
        std::string operator()(const InvalidSignature&) const { return "approval token signature invalid"; }
        std::string operator()(const Malformed& e) const {
            return "approval token is malformed: " + std::string(e.detail);
        }
        std::string operator()(const InvalidDecision& e) const {
            return "approval token decision tag " + decision_tag_text(e.tag) +
                   " is not a valid decision (0x01=approve, 0x02=reject)";
        }
        std::string operator()(const OutOfDecision& e) const {
            return "approval token decision `" + std::string(token_decision_text(e.decision)) +
                   "` does not match required decision `" + std::string(token_decision_text(e.required)) + "`";
        }
    };
    return std::visit(Display{}, value);
}

std::string approval_token_message(std::span<const std::uint8_t> action_bytes, const TokenNonce& nonce,
                                   std::uint64_t expiry, TokenDecision decision, std::string_view scope) {
    std::string message;
    // The 45 is the token's fixed header: 32 nonce bytes, 8 expiry bytes, 1 decision byte and 4
    // scope-length bytes.
    message.reserve(APPROVAL_TOKEN_DOMAIN.size() + 45 + scope.size() + action_bytes.size());
    message.append(APPROVAL_TOKEN_DOMAIN);
    message.append(as_text(nonce));
    platform::append_be(message, expiry);
    message.push_back(static_cast<char>(decision));
    platform::append_be(message, static_cast<std::uint32_t>(scope.size()));
    message.append(scope);
    message.append(as_text(action_bytes));
    return message;
}

std::expected<ApprovalToken, ApprovalTokenError> parse_and_verify_approval_token(
    std::span<const std::uint8_t> token, std::span<const std::uint8_t> action_bytes, std::uint64_t now,
    const TokenNonceSet& seen_nonces, std::string_view required_scope, TokenDecision required_decision,
    std::span<const std::string> registered_keys) {
    using E = ApprovalTokenError;
    // The size check comes first so that every fixed offset within the 141 bytes of an empty-scope
    // token can be read.
    if (token.size() < kApprovalTokenMinSize) return failure(E::Malformed{"token too short"});
    const std::uint8_t tag = token[kDecisionAt];
    if (tag != 1 && tag != 2) return failure(E::InvalidDecision{tag});
    // Compared with what is left, so that no length from the wire is ever added to.
    const std::uint32_t scope_len = platform::read_be32(token, kScopeLenAt);
    // With a 150-byte token, scope_len may be at most 9.
    if (scope_len > token.size() - kApprovalTokenMinSize) return failure(E::Malformed{"token truncated after scope_len"});
    const std::string_view scope = as_text(token.subspan(kScopeAt, scope_len));
    if (!platform::is_valid_utf8(scope)) return failure(E::Malformed{"scope is not valid UTF-8"});
    const std::size_t signature_at = kScopeAt + scope_len;
    // The earlier checks leave at least 141 + L bytes. Equality puts the signature and key exactly
    // at the end.
    if (token.size() != kApprovalTokenMinSize + scope_len) return failure(E::Malformed{"trailing bytes after pubkey"});
    const auto signature = token.subspan(signature_at, kSignatureSize);
    const auto key = token.subspan(signature_at + kSignatureSize, kKeySize);

    ApprovalToken out;
    // The key is compared as base64 text, so registered keys must be held in that same encoding.
    // An unregistered key fails before any signature work.
    out.approver_public_key = crypto::base64_encode(key);
    if (std::ranges::find(registered_keys, out.approver_public_key) == registered_keys.end())
        return failure(E::UnregisteredKey{});

    std::copy_n(token.begin() + kNonceAt, out.nonce.size(), out.nonce.begin());
    out.expiry = platform::read_be64(token, kExpiryAt);
    // The tag was already checked to be 1 or 2, so the cast names a real decision.
    out.decision = static_cast<TokenDecision>(tag);
    // The signature is checked over bytes rebuilt from the parsed fields. Action bytes other than
    // those the approver signed therefore fail as an invalid signature.
    const std::string message = approval_token_message(action_bytes, out.nonce, out.expiry, out.decision, scope);
    // Every fault verify_ed25519_b64 could name (a key off the curve included) is the same
    // refusal here, so the raw strict check decides alone.
    if (!ed25519_verify_strict(key.first<32>(), signature.first<64>(), as_bytes(message)))
        return failure(E::InvalidSignature{});

    // A token is still good at its expiry second: expiry 150 passes at now 150 and fails at 151.
    if (now > out.expiry) return failure(E::Expired{out.expiry, now});
    if (seen_nonces.contains(out.nonce)) return failure(E::ReplayedNonce{});
    if (scope != required_scope) return failure(E::OutOfScope{std::string(scope), std::string(required_scope)});
    // A correctly signed reject token fails here when approval is required, and the reverse also
    // holds.
    if (out.decision != required_decision) return failure(E::OutOfDecision{out.decision, required_decision});
    // The scope view points into the caller's token, so it is copied into the result only once
    // every check has passed.
    out.scope = scope;
    return out;
}

}  // namespace ozra::protocol
