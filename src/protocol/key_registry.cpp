/*
 * Checks each chain receipt against per-role key registries, keyed by chain position. check is
 * const and returns a Step naming the rotation and the new decider keys a receipt shows. Only
 * accept applies a Step, retiring the current key and recording deciders. Each receipt's Step must
 * therefore be accepted before the next receipt is checked, or that check sees stale keys. Role
 * separation is enforced in both directions: an operator key later signing as a decider, and a
 * decider key later rotated in as producer.
 */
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

// How the chain made a key the operator's: the root, or the rotation at `seq` that handed
// the role on to it.
std::string rotated_in(std::uint64_t seq) { return "the producer key rotated in at seq " + std::to_string(seq); }
// Only a root has valid_from 0, because rotate always appends at seq + 1. Any other entry was
// handed on by the rotation one position earlier: valid_from 8 names the rotation at seq 7.
std::string operator_role(const KeyRegistry::Entry& entry) {
    return entry.valid_from == 0 ? std::string("the producer root") : rotated_in(entry.valid_from - 1);
}

// How the chain made a key a decider's or an approver's: the first link it signed as one.
std::string decider_role(RotationRules::DeciderLink link) {
    const std::string at = std::to_string(link.seq);
    switch (link.kind) {
        case records::ReceiptKind::Action: return "an approver co-signing the action at seq " + at;
        case records::ReceiptKind::KeyRotation: return "the signer of the decision key rotation at seq " + at;
        // Kinds other than Action and KeyRotation are named in the text by their display name.
        default: return "the signer of the " + std::string(json::display_name(link.kind)) + " decision at seq " + at;
    }
}

ChainOutcome key_in_both_roles(std::uint64_t seq, const std::string& key, const std::string& operator_text,
                               RotationRules::DeciderLink decider) {
    return {ChainOutcome::KeyInBothRoles{
        seq, key,
        operator_text + " and " + decider_role(decider) +
            " — no key may hold the operator's role and a decider's or approver's role in one session"}};
}

// The first entry, in list order, that verifies under `domain` over the bytes the producer
// signed: the canonical content, or for a quorum action receipt the quorum base (the
// content with no approver records), as the receipt verifier checks the operator.
const records::SignatureEntry* find_signer(const records::ActionReceipt& receipt, std::string_view domain) {
    const records::ActionContent& content = receipt.content;
    // A receipt with no kind counts as an action receipt here.
    const bool action = !content.kind || *content.kind == records::ReceiptKind::Action;
    // Only action receipts carrying multi_approval are checked over the quorum base. Every other
    // receipt is checked over its full canonical content.
    const std::string body = action && content.multi_approval ? quorum_base_canonical_bytes(content)
                                                               : canonical_content_bytes(content);
    for (const records::SignatureEntry& entry : receipt.signatures) {
        // When several entries verify, the earliest listed is the one later compared against the
        // registry.
        if (verify_domain_signature(entry, domain, body)) return &entry;
    }
    return nullptr;
}

}  // namespace

// Example: entries valid from 0 (retired at 4) and from 5. Seq 3 and seq 4 give the first entry,
// since 4 is not past its retirement. Seq 9 gives the second, which has no retirement.
const KeyRegistry::Entry* KeyRegistry::valid_at(std::uint64_t seq) const {
    // Validity spans follow one another in list order without overlap: only the last entry
    // starting at or before `seq` can hold it.
    auto after = std::upper_bound(entries_.begin(), entries_.end(), seq,
                                  [](std::uint64_t s, const Entry& e) { return s < e.valid_from; });
    // An empty registry (a role without a key), or a seq before the first entry's start, has no
    // key.
    if (after == entries_.begin()) return nullptr;
    const Entry& entry = *std::prev(after);
    if (entry.retired_at && seq > *entry.retired_at) return nullptr;
    return &entry;
}

const KeyRegistry::Entry* KeyRegistry::first_entry(const std::string& key) const {
    const auto found = first_.find(key);
    return found != first_.end() ? &entries_[found->second] : nullptr;
}

void KeyRegistry::append(Entry entry) {
    // try_emplace keeps the index of a key's first entry when the same key is rotated in again, so
    // first_entry reports its earliest position.
    first_.try_emplace(entry.key, entries_.size());
    entries_.push_back(std::move(entry));
}

void KeyRegistry::rotate(std::uint64_t seq, std::string incoming) {
    // seq + 1 would wrap to 0 here, the valid_from that marks a root.
    if (seq == UINT64_MAX) panic("key rotation at the last chain position");
    // Only the newest entry can still be current: every earlier one was retired when its
    // successor came.
    if (!entries_.empty() && !entries_.back().retired_at) entries_.back().retired_at = seq;
    append({std::move(incoming), seq + 1, std::nullopt});
}

RotationRules::RotationRules(KeyRoots roots)
    : producer_(std::move(roots.producer)), check_decisions_(roots.check_decisions) {
    // Without a decision root, decision_ stays empty. Every checked decision receipt then fails
    // with KeyNotValidAtPosition.
    if (roots.decision) decision_ = KeyRegistry(std::move(*roots.decision));
}

std::optional<ChainOutcome> RotationRules::decider(const std::string& key, DeciderLink link, Step& step) const {
    // Any producer entry counts, even a retired one, so holding the operator's role once blocks
    // the key for the whole session.
    if (const KeyRegistry::Entry* held = producer_.first_entry(key))
        return key_in_both_roles(link.seq, key, operator_role(*held), link);
    // A key already recorded, by an accepted step or earlier in this step, is not added again, so
    // its first link stays the earliest.
    if (deciders_.contains(key)) return std::nullopt;
    for (const auto& [known, _] : step.deciders)
        if (known == key) return std::nullopt;
    step.deciders.emplace_back(key, link);
    return std::nullopt;
}

std::expected<RotationRules::Step, ChainOutcome> RotationRules::check(const records::ActionReceipt& receipt,
                                                                      std::uint64_t seq,
                                                                      const records::SignatureEntry* signer) const {
    const records::ActionContent& content = receipt.content;
    const records::ReceiptKind kind = records::receipt_kind(content);
    const LifecycleDomain required = lifecycle_signing_domain(content);
    const RotationRole role = required.decision_signed ? RotationRole::Decision : RotationRole::Producer;
    const std::string role_name(json::display_name(role));
    const std::string at = std::to_string(seq);
    Step step;

    // The lookup runs only when the caller gave no signer.
    if (signer == nullptr) signer = find_signer(receipt, required.domain);
    // With decisions unbound, a decision receipt skips the registry and rotation checks entirely.
    // A decision key rotation then never changes decision_, and a receipt with no verifying
    // signature passes unchanged.
    if (role == RotationRole::Decision && !check_decisions_) {
        // Bound to no key, but whoever signed it decided.
        if (signer == nullptr) return step;
        if (auto both = decider(signer->public_key, {seq, kind}, step)) return std::unexpected(std::move(*both));
        return step;
    }
    if (signer == nullptr) {
        return std::unexpected(
            key_not_valid(seq, role, "no signature verifies under the receipt's required domain at rotation-check time"));
    }
    // Example: a producer rotation accepted at seq 7 makes seq 7 still expect the old key and seq
    // 8 the incoming one.
    const KeyRegistry::Entry* expected = registry(role).valid_at(seq);
    if (expected == nullptr) {
        return std::unexpected(key_not_valid(seq, role,
                                             "no " + role_name + " key is valid at seq " + at +
                                                 " (the registry root has no key for this role, or every key for it "
                                                 "was already retired)"));
    }
    // Keys are compared as base64 text byte for byte, so differently encoded texts of the same
    // bytes do not match.
    if (signer->public_key != expected->key) {
        return std::unexpected(key_not_valid(
            seq, role,
            role_name + " receipt at seq " + at +
                " is signed by a key that is not the one valid for its role at this position (signed by `" +
                signer->public_key + "`, expected `" + expected->key + "`) — a foreign or since-rotated key"));
    }

    if (kind == records::ReceiptKind::KeyRotation) {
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
        // The rotation is only recorded here. accept applies it, so the registry changes only
        // after the whole receipt passes.
        step.rotation = Rotation{rotation.role, seq, rotation.incoming_public_key};
    }

    // A decision-signed receipt makes its signer a decider, and a producer action receipt makes
    // each approver one. A producer rotation is checked the other way: its incoming key must not
    // already be a recorded decider.
    if (role == RotationRole::Decision) {
        if (auto both = decider(signer->public_key, {seq, kind}, step)) return std::unexpected(std::move(*both));
    } else if (kind == records::ReceiptKind::Action) {
        for (const std::string& approver : approver_keys(receipt))
            if (auto both = decider(approver, {seq, kind}, step)) return std::unexpected(std::move(*both));
    } else if (step.rotation && step.rotation->role == RotationRole::Producer) {
        const std::string& incoming = step.rotation->incoming;
        // Only accepted deciders_ are searched, because this branch never adds entries to
        // step.deciders.
        if (const auto decided = deciders_.find(incoming); decided != deciders_.end())
            return std::unexpected(key_in_both_roles(seq, incoming, rotated_in(seq), decided->second));
    }
    return step;
}

void RotationRules::accept(Step step) {
    // The rotation is applied before the deciders are recorded, in the role named by the rotation
    // payload, not by the receipt's signing domain.
    if (step.rotation) registry(step.rotation->role).rotate(step.rotation->seq, std::move(step.rotation->incoming));
    // try_emplace keeps the link already stored for a known key, so the earliest link survives
    // repeated steps.
    for (auto& [key, link] : step.deciders) deciders_.try_emplace(std::move(key), link);
}

}  // namespace ozra::protocol
