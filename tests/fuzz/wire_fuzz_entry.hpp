#pragma once
// What the approval-token and delegation fuzz harnesses run on each input, shared with the
// corpus replay inside the native tests. Each input is read twice:
//  - as it is, against keys that include the one the input itself names: whatever the
//    outcome, a failure has a text, and what verifies holds the wire's own fields;
//  - mended into a well-formed wire signed by fixed test keys (lengths made to fit, the
//    signature and keys put in place, the co-sign token minted): that one must verify,
//    unless one of its fields (a text that is not UTF-8, a window the clock is outside of, a
//    scope or decision other than the required one) says otherwise, and then it fails for
//    exactly that reason. A wire that the verifier misreads fails here.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/base64.hpp"
#include "platform/big_endian.hpp"
#include "platform/utf8.hpp"
#include "protocol/approval_token.hpp"
#include "protocol/delegation.hpp"
#include "protocol/domain_tags.hpp"

namespace ozra::protocol::fuzz {

inline void require(bool ok) {
    if (!ok) std::abort();
}

using Wire = std::vector<std::uint8_t>;

struct TestKey {
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};

    explicit TestKey(std::uint8_t fill) {
        std::array<std::uint8_t, 32> seed;
        seed.fill(fill);
        require(sodium_init() >= 0);
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    }

    std::array<std::uint8_t, 64> sign(std::string_view message) const {
        std::array<std::uint8_t, 64> signature{};
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const std::uint8_t*>(message.data()),
                             message.size(), secret_key.data());
        return signature;
    }

    std::string base64() const { return crypto::base64_encode(public_key); }
};

inline const TestKey& approver_key() {
    static const TestKey key(0x11);
    return key;
}

inline const TestKey& operator_key() {
    static const TestKey key(0x22);
    return key;
}

inline constexpr std::string_view kScope = "payments:eu";
inline constexpr std::uint64_t kNow = 1'750'000'000;

inline std::string_view text_at(const Wire& wire, std::size_t at, std::size_t size) {
    return {reinterpret_cast<const char*>(wire.data()) + at, size};
}

// Makes the length at `at` fit what is left after `fixed` bytes (at most `spare`), and
// returns it.
inline std::uint32_t fit_length(Wire& wire, std::size_t at, std::size_t spare) {
    std::uint32_t length = platform::read_be32(wire, at);
    if (length > spare) length = static_cast<std::uint32_t>(spare == 0 ? 0 : length % (spare + 1));
    platform::write_be(std::span(wire), at, length);
    return length;
}

// ---- Approval tokens ----

// Mints a token over `action` from the fields of `wire` (at least the minimum size), signed
// by `key`: the decision byte is made valid and the scope length made to fit.
inline Wire mend_token(Wire wire, std::span<const std::uint8_t> action, const TestKey& key) {
    wire[40] = static_cast<std::uint8_t>(1 + (wire[40] & 1));
    const std::uint32_t scope_len = fit_length(wire, 41, wire.size() - kApprovalTokenMinSize);
    wire.resize(kApprovalTokenMinSize + scope_len);
    TokenNonce nonce;
    std::copy_n(wire.begin(), 32, nonce.begin());
    const std::string message = approval_token_message(action, nonce, platform::read_be64(wire, 32),
                                                       static_cast<TokenDecision>(wire[40]), text_at(wire, 45, scope_len));
    const auto signature = key.sign(message);
    std::ranges::copy(signature, wire.begin() + 45 + scope_len);
    std::ranges::copy(key.public_key, wire.begin() + 109 + scope_len);
    return wire;
}

inline int token_one(const std::uint8_t* data, std::size_t size) {
    const Wire input(data, data + size);
    const std::string action = "{\"verb\":\"payment\"}";
    const auto action_bytes = std::span(reinterpret_cast<const std::uint8_t*>(action.data()), action.size());
    TokenNonceSet seen;
    seen.insert(TokenNonce{});  // the all-zero nonce counts as seen

    // As it is, with the key it names registered too.
    std::vector<std::string> keys = {approver_key().base64()};
    if (size >= 32) keys.push_back(crypto::base64_encode(std::span(input).last(32)));
    auto raw = parse_and_verify_approval_token(input, action_bytes, kNow, seen, kScope, TokenDecision::Approve, keys);
    if (raw) {
        require(size >= kApprovalTokenMinSize && raw->scope == kScope && !seen.contains(raw->nonce));
        require(raw->expiry >= kNow && raw->decision == TokenDecision::Approve);
    } else {
        require(!raw.error().display().empty());
    }
    if (size < kApprovalTokenMinSize) return 0;

    // Mended and signed by the registered approver.
    const Wire token = mend_token(input, action_bytes, approver_key());
    const std::uint32_t scope_len = platform::read_be32(token, 41);
    const std::string_view scope = text_at(token, 45, scope_len);
    const std::uint64_t expiry = platform::read_be64(token, 32);
    TokenNonce nonce;
    std::copy_n(token.begin(), 32, nonce.begin());
    const auto decision = static_cast<TokenDecision>(token[40]);
    const std::vector<std::string> registered = {approver_key().base64()};
    auto mended = parse_and_verify_approval_token(token, action_bytes, kNow, seen, kScope, TokenDecision::Approve,
                                                  registered);
    using E = ApprovalTokenError;
    if (!platform::is_valid_utf8(scope)) require(!mended && mended.error().is<E::Malformed>());
    else if (kNow > expiry) require(!mended && mended.error().is<E::Expired>());
    else if (seen.contains(nonce)) require(!mended && mended.error().is<E::ReplayedNonce>());
    else if (scope != kScope) require(!mended && mended.error().is<E::OutOfScope>());
    else if (decision != TokenDecision::Approve) require(!mended && mended.error().is<E::OutOfDecision>());
    else require(mended && mended->nonce == nonce && mended->expiry == expiry && mended->scope == scope);

    // The same token over other action bytes, or from a key not registered, never verifies.
    const std::string other = action + " ";
    auto moved = parse_and_verify_approval_token(
        token, std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size()), kNow, seen, kScope,
        TokenDecision::Approve, registered);
    require(!moved && (moved.error().is<E::InvalidSignature>() || moved.error().is<E::Malformed>()));
    auto unregistered = parse_and_verify_approval_token(token, action_bytes, kNow, seen, kScope,
                                                        TokenDecision::Approve, std::span<const std::string>());
    require(!unregistered);
    return 0;
}

// ---- Delegations ----

inline constexpr std::size_t kSubLenAt = 113;

inline int delegation_one(const std::uint8_t* data, std::size_t size) {
    const Wire input(data, data + size);
    ActionHash action_hash{};
    if (size >= 33) std::copy_n(input.begin() + 1, 32, action_hash.begin());

    // As it is, trusting the operator key it names, with no co-sign: it never takes effect.
    Ed25519PublicKey named = operator_key().public_key;
    if (size >= 32) std::copy_n(input.end() - 32, 32, named.begin());
    auto raw = verify_delegation_envelope(input, named, action_hash, {}, kScope, TokenDecision::Approve, kNow);
    require(!raw && !raw.error().display().empty());
    if (size < kDelegationMinSize) return 0;

    // Mended: version 1, lengths that fit, signed by the operator key; the authorized key is
    // the approver's unless the input names the operator's own.
    Wire wire = input;
    wire[0] = 1;
    const bool self = wire[81] == 0xFF;
    std::ranges::copy(self ? operator_key().public_key : approver_key().public_key, wire.begin() + 81);
    const std::uint32_t sub_len = fit_length(wire, kSubLenAt, wire.size() - kDelegationMinSize);
    const std::size_t scope_len_at = 117 + sub_len;
    const std::uint32_t scope_len = fit_length(wire, scope_len_at, wire.size() - kDelegationMinSize - sub_len);
    wire.resize(kDelegationMinSize + sub_len + scope_len);
    const std::size_t signature_at = scope_len_at + 4 + scope_len;
    std::string message(DELEGATION_SIGNING_DOMAIN);
    message.append(text_at(wire, 0, signature_at));
    std::ranges::copy(operator_key().sign(message), wire.begin() + signature_at);
    std::ranges::copy(operator_key().public_key, wire.begin() + signature_at + 64);

    const std::string_view sub = text_at(wire, 117, sub_len);
    const std::string_view scope = text_at(wire, scope_len_at + 4, scope_len);
    const std::uint64_t expiry = platform::read_be64(wire, 65);
    const std::uint64_t not_before = platform::read_be64(wire, 73);
    // The clock stands at the window's start, or at kNow when the window is empty.
    const std::uint64_t now = not_before < expiry ? not_before : kNow;

    // The co-sign: a token over the raw action hash, signed by the approver, from the same
    // input bytes where they are long enough.
    Wire cosign_fields = input;
    cosign_fields.resize(std::max<std::size_t>(input.size(), kApprovalTokenMinSize));
    std::fill_n(cosign_fields.begin() + 32, 8, 0xFF);  // good until the end of time
    cosign_fields[40] = 0;                               // approve
    platform::write_be(std::span(cosign_fields), 41, static_cast<std::uint32_t>(scope_len));
    cosign_fields.resize(kApprovalTokenMinSize + scope_len);
    std::copy(scope.begin(), scope.end(), cosign_fields.begin() + 45);
    ActionHash wire_hash;
    std::copy_n(wire.begin() + 1, 32, wire_hash.begin());
    const Wire cosign = mend_token(cosign_fields, wire_hash, approver_key());
    auto mended = verify_delegation_envelope(wire, operator_key().public_key, wire_hash, cosign, kScope,
                                             TokenDecision::Approve, now);
    using E = DelegationError;
    if (!platform::is_valid_utf8(sub) || !platform::is_valid_utf8(scope)) require(!mended && mended.error().is<E::Malformed>());
    else if (self) require(!mended && mended.error().is<E::SelfDelegation>());
    else if (scope != kScope) require(!mended && mended.error().is<E::ScopeMismatch>());
    else if (now < not_before) require(!mended && mended.error().is<E::NotYetValid>());
    else if (now >= expiry) require(!mended && mended.error().is<E::Expired>());
    else require(mended && mended->sub == sub && mended->scope == scope && mended->expiry == expiry &&
                 mended->not_before == not_before && mended->authorized_key == approver_key().public_key);

    // Another operator key, or another action, never verifies.
    require(!verify_delegation_envelope(wire, approver_key().public_key, wire_hash, cosign, kScope,
                                        TokenDecision::Approve, now));
    ActionHash other = wire_hash;
    other[0] ^= 1;
    require(!verify_delegation_envelope(wire, operator_key().public_key, other, cosign, kScope, TokenDecision::Approve,
                                        now));
    return 0;
}

}  // namespace ozra::protocol::fuzz
