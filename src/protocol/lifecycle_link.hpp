#pragma once
// Verifying one lifecycle receipt (suspended, approved, denied, expired, escalated,
// completed, key_rotation) on its own: its content hash, then a signature under the domain
// its kind requires, with role binding: a key that authorized the action may not also sign
// the decision on it.
#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/chain_outcome.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

struct LifecycleDomain {
    std::string_view domain;
    bool decision_signed;  // signed by the decision key, never by the producer's
};

// The signing domain a content's own kind requires: the action domain for action,
// completed and kind-less contents and for producer key rotations (or one without a
// rotation payload); the suspend domain for suspended; the decision domain, decision-signed,
// for approved, denied, expired, escalated and decision key rotations.
LifecycleDomain lifecycle_signing_domain(const records::ActionContent& content);

// No finding, ContentTamper (reason HashMismatch, or Malformed when no entry verifies
// under the required domain) or RoleViolation. `kind` names the kind in the texts and in
// a RoleViolation; callers pass the content's own kind and its seq (0 when absent).
std::optional<ChainOutcome> verify_lifecycle_link(const records::ActionReceipt& receipt, records::ReceiptKind kind,
                                                  std::uint64_t seq);

}  // namespace ozra::protocol
