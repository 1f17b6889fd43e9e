/*
 * Checks one lifecycle receipt on its own. lifecycle_signing_domain picks the domain a content's
 * kind requires. check_lifecycle_link recomputes the BLAKE3 hash of the canonical bytes, then
 * takes the first signature that verifies under that domain. For decision-signed kinds it also
 * refuses any receipt where an action-domain signature shows the producer signing.
 * verify_lifecycle_link returns the finding alone.
 */
#include "protocol/lifecycle_link.hpp"

#include <string>

#include "crypto/blake3_digest.hpp"
#include "json/enumeration.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/signature_check.hpp"

namespace ozra::protocol {
namespace {

using records::ReceiptKind;
using records::SignatureEntry;

bool verifies_under(const SignatureEntry& entry, std::string_view domain, std::string_view body) {
    // Only whether the domain check succeeds matters; its failure reason is dropped.
    return verify_domain_signature(entry, domain, body).has_value();
}

ChainOutcome role_violation(std::uint64_t seq, ReceiptKind kind, std::string detail) {
    // Every role violation raised here names the decision role.
    return {ChainOutcome::RoleViolation{seq, kind, records::RotationRole::Decision, std::move(detail)}};
}

}  // namespace

LifecycleDomain lifecycle_signing_domain(const records::ActionContent& content) {
    switch (records::receipt_kind(content)) {
        case ReceiptKind::Action:
        case ReceiptKind::Completed: return {ACTION_SIGNING_DOMAIN, false};
        case ReceiptKind::Suspended: return {SUSPEND_SIGNING_DOMAIN, false};
        case ReceiptKind::Approved:
        case ReceiptKind::Denied:
        case ReceiptKind::Expired:
        case ReceiptKind::Escalated: return {DECISION_SIGNING_DOMAIN, true};
        // A key rotation is told apart by its payload's role below.
        case ReceiptKind::KeyRotation: break;
    }
    if (content.key_rotation && content.key_rotation->role == records::RotationRole::Decision) {
        return {DECISION_SIGNING_DOMAIN, true};
    }
    return {ACTION_SIGNING_DOMAIN, false};
}

std::optional<ChainOutcome> verify_lifecycle_link(const records::ActionReceipt& receipt, ReceiptKind kind,
                                                  std::uint64_t seq) {
    return check_lifecycle_link(receipt, kind, seq).finding;
}

LifecycleLinkCheck check_lifecycle_link(const records::ActionReceipt& receipt, ReceiptKind kind, std::uint64_t seq) {
    const records::ActionContent& content = receipt.content;
    const std::string body = canonical_content_bytes(content);
    // The hash is checked before any signature, so a changed body reports HashMismatch even when
    // its signatures would fail too.
    if (crypto::to_hex(crypto::blake3(body)) != content.action_hash) {
        return {ChainOutcome{ChainOutcome::ContentTamper{seq, {VerifyOutcome::HashMismatch{}}}}};
    }

    const LifecycleDomain required = lifecycle_signing_domain(content);
    const std::string kind_name(json::display_name(kind));
    // The first entry in list order that verifies wins; later entries are not tried.
    const SignatureEntry* authorizing = nullptr;
    for (const SignatureEntry& entry : receipt.signatures) {
        if (verifies_under(entry, required.domain, body)) {
            authorizing = &entry;
            break;
        }
    }
    // A kind that is not decision-signed is done as soon as any entry verifies.
    if (authorizing != nullptr && !required.decision_signed) return {std::nullopt, authorizing};

    if (required.decision_signed) {
        // A decision must come from the decision key: the producer's action signature on
        // the same receipt, by the authorizing key or as the only signature, is refused.
        for (const SignatureEntry& entry : receipt.signatures) {
            // With an authorizing entry, only that same key is tested for an action signature;
            // without one, every entry is tested.
            if (authorizing != nullptr && entry.public_key != authorizing->public_key) continue;
            if (!verifies_under(entry, ACTION_SIGNING_DOMAIN, body)) continue;
            if (authorizing != nullptr) {
                return {role_violation(seq, kind,
                                       kind_name +
                                           " decision is signed by the same key that produced an action "
                                           "authorization on this receipt — no self-approval")};
            }
            // Reached when nothing verifies under the decision domain but some entry does verify
            // under the action domain.
            return {role_violation(seq, kind,
                                   kind_name +
                                       " is decision-signed, but only a producer (operator) signature is present — "
                                       "a customer cannot approve their own pause")};
        }
        // The authorizing key signed no action authorization, so the decision stands.
        if (authorizing != nullptr) return {std::nullopt, authorizing};
    }
    // Reached when nothing verifies under the required domain and, for decision kinds, no entry
    // verifies under the action domain either.
    return {ChainOutcome{ChainOutcome::ContentTamper{
        seq, {VerifyOutcome::Malformed{"no signature verifies under the " + kind_name + " kind's required domain"}}}}};
}

}  // namespace ozra::protocol
