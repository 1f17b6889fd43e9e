// The token functions of the module: an approver's approval token, and an operator's
// delegation envelope with its human co-sign. Both verify only; the caller keeps the state.
#include <algorithm>
#include <array>
#include <optional>
#include <variant>
#include <vector>
#include <string>

#include "entries.hpp"
#include "protocol/approval_token.hpp"
#include "protocol/debug_text.hpp"
#include "protocol/delegation.hpp"
#include "result.hpp"

namespace ozra::py {
namespace {

using protocol::ApprovalTokenError;

// Only the texts token_decision_from_text accepts pass; anything else raises ValueError naming the
// given text, quoted by debug_quoted.
Outcome<protocol::TokenDecision> parse_required_decision(std::string_view text) {
    if (auto decision = protocol::token_decision_from_text(text)) return *decision;
    return fail(Exc::ValueError,
                "required_decision must be 'approved' or 'rejected', got " + protocol::debug_quoted(text));
}

// The exception and message verify_approval_token raises for a token error; the wording
// differs from the display text that other messages embed.
Failure token_failure(const ApprovalTokenError& error) {
    // One overload for each ApprovalTokenError alternative; std::visit needs every alternative
    // handled, so a new error case will not compile until it has an exception class and message
    // here.
    struct Message {
        Failure operator()(const ApprovalTokenError::Expired& e) const {
            return {Exc::OzraApprovalTokenExpired,
                    "expired (expiry=" + std::to_string(e.expiry) + ", now=" + std::to_string(e.now) + ")"};
        }
        Failure operator()(const ApprovalTokenError::ReplayedNonce&) const {
            return {Exc::OzraApprovalTokenReplayedNonce, "approval token nonce has been replayed"};
        }
        Failure operator()(const ApprovalTokenError::OutOfScope& e) const {
            // Both scopes are inserted between backticks exactly as given, without quoting or
            // escaping.
            return {Exc::OzraApprovalTokenOutOfScope,
                    "scope `" + e.scope + "` does not exactly match required `" + e.required + "`"};
        }
        Failure operator()(const ApprovalTokenError::UnregisteredKey&) const {
            return {Exc::OzraApprovalTokenUnregisteredKey, "approver public key is not registered"};
        }
        Failure operator()(const ApprovalTokenError::InvalidSignature&) const {
            return {Exc::OzraApprovalTokenInvalidSignature, "approval token signature invalid"};
        }
        Failure operator()(const ApprovalTokenError::Malformed& e) const {
            return {Exc::OzraApprovalTokenMalformed, "malformed: " + std::string(e.detail)};
        }
        Failure operator()(const ApprovalTokenError::InvalidDecision& e) const {
            // The bad tag is shown through decision_tag_text, followed by the two tags the message
            // lists as expected.
            return {Exc::OzraApprovalTokenInvalidDecision, "invalid decision tag " + protocol::decision_tag_text(e.tag) +
                                                               " (expected 0x01=approve, 0x02=reject)"};
        }
        Failure operator()(const ApprovalTokenError::OutOfDecision& e) const {
            return {Exc::OzraApprovalTokenOutOfDecision,
                    "token decision `" + std::string(protocol::token_decision_text(e.decision)) +
                        "` does not match required `" + std::string(protocol::token_decision_text(e.required)) + "`"};
        }
    };
    return std::visit(Message{}, error.value);
}

// The delegation case classes must be consecutive in Exc, from OzraDelegationMalformed to
// OzraDelegationCoSign, in the order of the DelegationError alternatives; the static_assert checks
// only that the counts match, not the order.
Exc delegation_class(const protocol::DelegationError& error) {
    // The case classes follow their root in variant order.
    static_assert(std::variant_size_v<protocol::DelegationError::Variant> ==
                  static_cast<std::size_t>(Exc::OzraDelegationCoSign) - static_cast<std::size_t>(Exc::OzraDelegationMalformed) + 1);
    // The class is the first case class offset by the alternative's index: index 0 gives
    // OzraDelegationMalformed, and the last index gives OzraDelegationCoSign.
    return static_cast<Exc>(static_cast<int>(Exc::OzraDelegationMalformed) + static_cast<int>(error.value.index()));
}

// Exactly 32 bytes, or none.
std::optional<std::array<std::uint8_t, 32>> exactly_32(Bytes bytes) {
    // Any other length, shorter or longer, yields nothing rather than being truncated or padded;
    // each caller raises its own error for it.
    if (bytes.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> out{};
    std::ranges::copy(bytes, out.begin());
    return out;
}

}  // namespace

// The required decision (argument 5) is parsed before anything else, so a bad value raises
// ValueError even when the nonces are also wrong.
Outcome<Ref> verify_approval_token_entry(const Args& args) {
    const Outcome<protocol::TokenDecision> required = parse_required_decision(args.str(5));
    if (!required) return std::unexpected(required.error());
    // The set lives only for this call, so the caller has to keep the nonces it has accepted and
    // pass them all again each time.
    protocol::TokenNonceSet seen;
    seen.reserve(args.bytes_list(3).size());
    for (const std::vector<std::uint8_t>& nonce : args.bytes_list(3)) {
        const auto value = exactly_32(nonce);
        // One nonce of a different length refuses the whole call before the token is looked at.
        if (!value) return fail(Exc::OzraApprovalTokenError, "each seen_nonce must be exactly 32 bytes");
        seen.insert(*value);
    }

    const auto token = protocol::parse_and_verify_approval_token(args.bytes(0), args.bytes(1), args.u64(2), seen,
                                                                 args.str(4), *required, args.str_list(6));
    // token_failure chooses the exception subclass and message for each kind of token error.
    if (!token) return std::unexpected(token_failure(token.error()));

    Outcome<Ref> dict = checked(PyDict_New());
    if (!dict) return dict;
    if (!set_item(dict->get(), "nonce", to_bytes(token->nonce)) ||
        !set_item(dict->get(), "expiry_unix_secs", to_int(token->expiry)) ||
        !set_item(dict->get(), "decision", to_str(protocol::token_decision_text(token->decision))) ||
        !set_item(dict->get(), "scope", to_str(token->scope)) ||
        !set_item(dict->get(), "approver_public_key", to_str(token->approver_public_key))) {
        // The || chain stops at the first insertion that fails; pending() is returned in its place
        // and the partly filled dict is dropped with its Ref.
        return pending();
    }
    return dict;
}

// Checks in order: the required decision, then the operator key and the action hash, each of which
// must be exactly 32 bytes before verification runs.
Outcome<Ref> verify_delegation_entry(const Args& args) {
    const Outcome<protocol::TokenDecision> required = parse_required_decision(args.str(5));
    if (!required) return std::unexpected(required.error());
    const auto operator_key = exactly_32(args.bytes(1));
    if (!operator_key) return fail(Exc::OzraDelegationError, "registered_operator_key must be exactly 32 bytes");
    const auto action_hash = exactly_32(args.bytes(2));
    if (!action_hash) return fail(Exc::OzraDelegationError, "action_hash must be exactly 32 bytes");

    const auto delegation = protocol::verify_delegation_envelope(args.bytes(0), *operator_key, *action_hash,
                                                                 args.bytes(3), args.str(4), *required, args.u64(6));
    // The exception class comes from the error's alternative through delegation_class, the message
    // from its display text.
    if (!delegation) return fail(delegation_class(delegation.error()), delegation.error().display());

    Outcome<Ref> dict = checked(PyDict_New());
    if (!dict) return dict;
    if (!set_item(dict->get(), "authorized_key", to_bytes(delegation->authorized_key)) ||
        !set_item(dict->get(), "sub", to_str(delegation->sub)) ||
        !set_item(dict->get(), "scope", to_str(delegation->scope)) ||
        !set_item(dict->get(), "expiry_unix_secs", to_int(delegation->expiry)) ||
        !set_item(dict->get(), "not_before_unix_secs", to_int(delegation->not_before))) {
        return pending();
    }
    return dict;
}

}  // namespace ozra::py
