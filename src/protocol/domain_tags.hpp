#pragma once
// Domain tags: the bytes put directly in front of whatever is signed or hashed, one per
// purpose, so that bytes made for one purpose can never stand for another. Each tag is
// ASCII text followed by exactly one NUL byte, and the NUL is part of the tag.
//
// Also the two fixed texts that name the receipt format; they carry no NUL and are never
// part of a signed message.
#include <cstddef>
#include <string_view>

namespace ozra::protocol {

namespace detail {
// The text with its terminating NUL included in the view.
template <std::size_t N>
consteval std::string_view tag(const char (&text)[N]) {
    return std::string_view(text, N);
}
}  // namespace detail

// Action, completed and kind-less receipts; producer key rotations. Signed by the operator.
inline constexpr std::string_view ACTION_SIGNING_DOMAIN = detail::tag("ozra-action/v1");
// Suspended receipts. Signed by the operator.
inline constexpr std::string_view SUSPEND_SIGNING_DOMAIN = detail::tag("ozra-action-suspend/v1");
// Approved, denied, expired and escalated receipts; decision key rotations.
inline constexpr std::string_view DECISION_SIGNING_DOMAIN = detail::tag("ozra-action-decision/v1");
// An approver's co-signature over an approval body (single approver or one quorum leg).
inline constexpr std::string_view APPROVAL_SIGNING_DOMAIN = detail::tag("ozra-approval/v1");
// The operator's detached signature over a commitment envelope.
inline constexpr std::string_view COMMITMENT_SIGNING_DOMAIN = detail::tag("ozra-commitment/v1");
// An approver's signature over an approval token.
inline constexpr std::string_view APPROVAL_TOKEN_DOMAIN = detail::tag("ozra-approval-token/v1");
// The operator's signature over a delegation envelope.
inline constexpr std::string_view DELEGATION_SIGNING_DOMAIN = detail::tag("ozra-delegation/v1");
// A payment-mandate hop signer's signature over the hop's claims.
inline constexpr std::string_view MANDATE_SIGNING_DOMAIN = detail::tag("ozra-mandate/v1");
// Hashed, not signed: the link hash and the action-spec hash.
inline constexpr std::string_view CHAIN_LINK_DOMAIN = detail::tag("ozra-rcpt-chain/v1");
// Hashed, not signed: the audit entry hash.
inline constexpr std::string_view AUDIT_ENTRY_DOMAIN = detail::tag("ozra-audit/v1");
// Hashed under the approval queue's key, not signed: the approval key of an action whose
// fields were redacted.
inline constexpr std::string_view APPROVAL_KEY_DOMAIN = detail::tag("ozra-approval-key/v1");

// The `alg` member of every receipt, and the only one the verifier accepts.
inline constexpr std::string_view RECEIPT_ALGORITHM = "ozra-action/v2+ed25519";
// The `action_version` that builders of contents write, and the only one verified.
inline constexpr std::string_view ACTION_VERSION = "ozra-action/2.0";

static_assert(ACTION_SIGNING_DOMAIN.size() == 15);
static_assert(SUSPEND_SIGNING_DOMAIN.size() == 23);
static_assert(DECISION_SIGNING_DOMAIN.size() == 24);
static_assert(APPROVAL_SIGNING_DOMAIN.size() == 17);
static_assert(COMMITMENT_SIGNING_DOMAIN.size() == 19);
static_assert(APPROVAL_TOKEN_DOMAIN.size() == 23);
static_assert(DELEGATION_SIGNING_DOMAIN.size() == 19);
static_assert(MANDATE_SIGNING_DOMAIN.size() == 16);
static_assert(CHAIN_LINK_DOMAIN.size() == 19);
static_assert(AUDIT_ENTRY_DOMAIN.size() == 14);
static_assert(APPROVAL_KEY_DOMAIN.size() == 21);
static_assert(RECEIPT_ALGORITHM.size() == 22);
static_assert(ACTION_VERSION.size() == 15);

}  // namespace ozra::protocol
