#include "protocol/key_registry.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "json/enumeration.hpp"
#include "platform/panic.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/lifecycle_link.hpp"
#include "protocol/quorum_bytes.hpp"
#include "protocol/signature_check.hpp"

namespace ozra::protocol {
namespace {

using records::RotationRole;

ChainOutcome key_not_valid(std::uint64_t seq, RotationRole role, std::string detail) {
    return {ChainOutcome::KeyNotValidAtPosition{seq, role, std::move(detail)}};
}

// The first entry, in list order, that verifies under `domain` over the bytes the producer
// signed: the canonical content, or for a quorum action receipt the quorum base (the
// content with no approver records), as the receipt verifier checks the operator.
const records::SignatureEntry* find_signer(const records::ActionReceipt& receipt, std::string_view domain) {
    const records::ActionContent& content = receipt.content;
    const bool action = !content.kind || *content.kind == records::ReceiptKind::Action;
    const std::string body = action && content.multi_approval ? quorum_base_canonical_bytes(content)
                                                               : canonical_content_bytes(content);
    for (const records::SignatureEntry& entry : receipt.signatures) {
        if (verify_domain_signature(entry, domain, body)) return &entry;
    }
    return nullptr;
}

}  // namespace

const KeyRegistry::Entry* KeyRegistry::valid_at(std::uint64_t seq) const {
    // Validity spans follow one another in list order without overlap: only the last entry
    // starting at or before `seq` can hold it.
    auto after = std::upper_bound(entries_.begin(), entries_.end(), seq,
                                  [](std::uint64_t s, const Entry& e) { return s < e.valid_from; });
    if (after == entries_.begin()) return nullptr;
    const Entry& entry = *std::prev(after);
    if (entry.retired_at && seq > *entry.retired_at) return nullptr;
    return &entry;
}

void KeyRegistry::rotate(std::uint64_t seq, std::string incoming) {
    if (seq == UINT64_MAX) panic("key rotation at the last chain position");
    // Only the newest entry can still be current: every earlier one was retired when its
    // successor came.
    if (!entries_.empty() && !entries_.back().retired_at) entries_.back().retired_at = seq;
    entries_.push_back({std::move(incoming), seq + 1, std::nullopt});
}

RotationRules::RotationRules(KeyRoots roots)
    : producer_(std::move(roots.producer)), check_decisions_(roots.check_decisions) {
    if (roots.decision) decision_ = KeyRegistry(std::move(*roots.decision));
}

std::expected<std::optional<RotationRules::Rotation>, ChainOutcome> RotationRules::check(
    const records::ActionReceipt& receipt, std::uint64_t seq, const records::SignatureEntry* signer) const {
    const records::ActionContent& content = receipt.content;
    const LifecycleDomain required = lifecycle_signing_domain(content);
    const RotationRole role = required.decision_signed ? RotationRole::Decision : RotationRole::Producer;
    if (role == RotationRole::Decision && !check_decisions_) return std::nullopt;
    const std::string role_name(json::display_name(role));
    const std::string at = std::to_string(seq);

    if (signer == nullptr) signer = find_signer(receipt, required.domain);
    if (signer == nullptr) {
        return std::unexpected(
            key_not_valid(seq, role, "no signature verifies under the receipt's required domain at rotation-check time"));
    }
    const KeyRegistry::Entry* expected = registry(role).valid_at(seq);
    if (expected == nullptr) {
        return std::unexpected(key_not_valid(seq, role,
                                             "no " + role_name + " key is valid at seq " + at +
                                                 " (the registry root has no key for this role, or every key for it "
                                                 "was already retired)"));
    }
    if (signer->public_key != expected->key) {
        return std::unexpected(key_not_valid(
            seq, role,
            role_name + " receipt at seq " + at +
                " is signed by a key that is not the one valid for its role at this position (signed by `" +
                signer->public_key + "`, expected `" + expected->key + "`) — a foreign or since-rotated key"));
    }

    if (content.kind != records::ReceiptKind::KeyRotation) return std::nullopt;
    if (!content.key_rotation) {
        return std::unexpected(
            key_not_valid(seq, RotationRole::Producer, "key_rotation receipt carries no key_rotation payload"));
    }
    const records::KeyRotation& rotation = *content.key_rotation;
    if (rotation.outgoing_public_key != signer->public_key) {
        return std::unexpected(key_not_valid(seq, role,
                                             "key_rotation at seq " + at + " names outgoing key `" +
                                                 rotation.outgoing_public_key + "` but is signed by `" +
                                                 signer->public_key +
                                                 "` — the retiring key must authorize its own replacement"));
    }
    return Rotation{rotation.role, seq, rotation.incoming_public_key};
}

void RotationRules::accept(Rotation rotation) { registry(rotation.role).rotate(rotation.seq, std::move(rotation.incoming)); }

}  // namespace ozra::protocol
