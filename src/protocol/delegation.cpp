/*
 * Parses and checks a binary delegation envelope: fixed fields at fixed offsets, then sub and
 * scope each behind a big-endian 32-bit length, then a 64-byte signature and the 32-byte operator
 * key at the end. Checks run in a fixed order and the first failure returns: size and version,
 * lengths and UTF-8, exact size, operator key, signature over the domain tag and every byte before
 * the signature, self-delegation, action hash, scope, time window, and last the approval token,
 * which must be signed by the delegated key. DelegationError::display renders each refusal.
 */
#include "protocol/delegation.hpp"

#include <algorithm>
#include <string>

#include "crypto/base64.hpp"
#include "platform/big_endian.hpp"
#include "platform/bytes.hpp"
#include "platform/utf8.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/ed25519_verify.hpp"

namespace ozra::protocol {
namespace {

// Byte offsets of the fixed header: expiry and not_before take 8 bytes each (65 to 81), the
// authorized key 32 (81 to 113), and sub's length 4 (113 to 117).
constexpr std::size_t kVersionAt = 0;
constexpr std::size_t kActionHashAt = 1;
constexpr std::size_t kExpiryAt = 65;
constexpr std::size_t kNotBeforeAt = 73;
constexpr std::size_t kAuthorizedKeyAt = 81;
constexpr std::size_t kSubLenAt = 113;
constexpr std::size_t kSubAt = 117;
constexpr std::size_t kSignatureSize = 64;
constexpr std::uint8_t kVersion = 1;

std::unexpected<DelegationError> failure(DelegationError::Variant error) {
    return std::unexpected(DelegationError{std::move(error)});
}

}  // namespace

std::string DelegationError::display() const {
    struct Display {
        std::string operator()(const Malformed& e) const { return "malformed: " + std::string(e.detail); }
        std::string operator()(const UnsupportedVersion& e) const {
            return "unsupported version " + std::to_string(e.version) + " (expected 1)";
        }
        std::string operator()(const OperatorKeyMismatch&) const {
            return "delegation operator key does not match the registered operator key";
        }
        std::string operator()(const InvalidSignature&) const { return "delegation envelope signature invalid"; }
        std::string operator()(const ActionHashMismatch&) const {
            return "delegation envelope action_hash does not match the requested action";
        }
        std::string operator()(const ScopeMismatch& e) const {
            return "delegation envelope scope `" + e.scope + "` does not match required scope `" + e.required + "`";
        }
        std::string operator()(const SelfDelegation&) const {
            return "delegation authorizes the operator's own key (self-delegation)";
        }
        std::string operator()(const NotYetValid& e) const {
            return "not yet valid (not_before=" + std::to_string(e.not_before) + ", now=" + std::to_string(e.now) + ")";
        }
        std::string operator()(const Expired& e) const {
            return "expired (expiry=" + std::to_string(e.expiry) + ", now=" + std::to_string(e.now) + ")";
        }
        std::string operator()(const CoSign& e) const {
            return "human co-sign (approval token) failed: " + e.error.display();
        }
    };
    // std::visit calls the Display overload for whichever alternative value holds.
    return std::visit(Display{}, value);
}

std::expected<Delegation, DelegationError> verify_delegation_envelope(
    std::span<const std::uint8_t> wire, const Ed25519PublicKey& registered_operator_key,
    const ActionHash& action_hash, std::span<const std::uint8_t> approval_token, std::string_view required_scope,
    TokenDecision required_decision, std::uint64_t now) {
    using E = DelegationError;
    // The exact-size check below shows kDelegationMinSize is the size with empty sub and scope, so
    // shorter input cannot hold the fixed fields.
    if (wire.size() < kDelegationMinSize) return failure(E::Malformed{"envelope too short"});
    if (wire[kVersionAt] != kVersion) return failure(E::UnsupportedVersion{wire[kVersionAt]});

    // Every length is compared with what is left of the wire before it is used, so that
    // no length from the wire is ever added up past the wire's own size.
    std::size_t spare = wire.size() - kDelegationMinSize;
    // spare is what the wire holds beyond that minimum; a sub_len above it cannot fit: a wire of
    // minimum plus 10 bytes with sub_len 12 is refused here.
    const std::uint32_t sub_len = platform::read_be32(wire, kSubLenAt);
    if (sub_len > spare) return failure(E::Malformed{"envelope truncated after sub_len"});
    spare -= sub_len;
    const std::string_view sub = platform::as_text(wire.subspan(kSubAt, sub_len));
    if (!platform::is_valid_utf8(sub)) return failure(E::Malformed{"sub is not valid UTF-8"});

    const std::size_t scope_len_at = kSubAt + sub_len;
    // Since sub_len fits in spare, this length field still lies inside the wire.
    const std::uint32_t scope_len = platform::read_be32(wire, scope_len_at);
    if (scope_len > spare) return failure(E::Malformed{"envelope truncated after scope_len"});
    const std::string_view scope = platform::as_text(wire.subspan(scope_len_at + 4, scope_len));
    if (!platform::is_valid_utf8(scope)) return failure(E::Malformed{"scope is not valid UTF-8"});

    const std::size_t signature_at = scope_len_at + 4 + scope_len;
    // The size must be exact: with sub_len 3 and scope_len 5 the wire must be the minimum plus 8
    // bytes, and anything more is trailing data.
    if (wire.size() != kDelegationMinSize + sub_len + scope_len)
        return failure(E::Malformed{"trailing bytes after operator_pubkey"});
    const auto signature = wire.subspan(signature_at, kSignatureSize);
    const auto operator_key = wire.subspan(signature_at + kSignatureSize, 32);

    // The key is compared before the signature, so an envelope from any other key is refused as a
    // mismatch without a verification.
    if (!platform::same_bytes(operator_key, registered_operator_key)) return failure(E::OperatorKeyMismatch{});

    std::string message(DELEGATION_SIGNING_DOMAIN);
    // The signed message is the tag followed by every byte before the signature: header, both
    // lengths, sub and scope.
    message.append(platform::as_text(wire.first(signature_at)));
    // Every fault verify_ed25519_b64 could name is the same refusal here.
    if (!ed25519_verify_strict(operator_key.first<32>(), signature.first<64>(), platform::as_bytes(message)))
        return failure(E::InvalidSignature{});

    const auto authorized_key = wire.subspan(kAuthorizedKeyAt, 32);
    // Self-delegation is refused only after the signature has verified.
    if (platform::same_bytes(authorized_key, operator_key)) return failure(E::SelfDelegation{});
    if (!platform::same_bytes(wire.subspan(kActionHashAt, 32), action_hash)) return failure(E::ActionHashMismatch{});
    if (scope != required_scope) return failure(E::ScopeMismatch{std::string(scope), std::string(required_scope)});

    Delegation out;
    out.expiry = platform::read_be64(wire, kExpiryAt);
    out.not_before = platform::read_be64(wire, kNotBeforeAt);
    if (now < out.not_before) return failure(E::NotYetValid{out.not_before, now});
    // The window is half-open: valid from not_before up to but not including expiry, so now equal
    // to expiry is Expired.
    if (now >= out.expiry) return failure(E::Expired{out.expiry, now});

    // The delegated key in base64 is the only signer the approval token may carry, and the token
    // is checked against a fresh empty nonce set.
    const std::string delegate[] = {crypto::base64_encode(authorized_key)};
    auto cosign = parse_and_verify_approval_token(approval_token, action_hash, now, TokenNonceSet{}, required_scope,
                                                  required_decision, delegate);
    if (!cosign) return failure(E::CoSign{std::move(cosign.error())});

    // The result's fields are filled only after every check, the co-sign included, has passed.
    std::ranges::copy(authorized_key, out.authorized_key.begin());
    out.sub = sub;
    out.scope = scope;
    return out;
}

}  // namespace ozra::protocol
