#pragma once
// The key-rotation rules of a session chain. Each role (the producer, which signs actions,
// suspensions and completions; the decision signer, which signs approvals, denials,
// expiries and escalations) has one valid key at every position of the chain, starting
// from a root the caller pinned. A key changes only through a `key_rotation` receipt that
// the retiring key signed itself: it stays valid at the rotation's own position, and the
// incoming key signs from the next one. Keys are base64 texts compared byte for byte; none
// is decoded here.
//
// The two roles are also kept apart: in one session no key may both hold the operator's
// role (the producer root, and each key a producer rotation hands the role on to) and sign
// as a decider or an approver (a decision link, a decision key rotation, an approver entry
// of an action receipt), whatever the order of the links that show it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/chain_outcome.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

// The keys one role has had, oldest first. Entries are only appended, and a key is retired
// (at most once) exactly when its successor is appended, so their positions of validity
// follow one another without overlap.
class KeyRegistry {
public:
    struct Entry {
        std::string key;
        std::uint64_t valid_from;
        std::optional<std::uint64_t> retired_at;  // the last position it may sign; none while current
    };

    KeyRegistry() = default;  // a role without a key
    explicit KeyRegistry(std::string root) { append({std::move(root), 0, std::nullopt}); }

    // The first entry valid at position `seq` (valid_from <= seq <= retired_at), or null.
    const Entry* valid_at(std::uint64_t seq) const;

    // The first entry that holds `key`, whether or not it is still valid, or null: the root
    // when its valid_from is 0, else a key a rotation at valid_from - 1 handed on to.
    const Entry* first_entry(const std::string& key) const;

    // Retires every current key at `seq` and appends `incoming`, valid from seq + 1.
    void rotate(std::uint64_t seq, std::string incoming);

    const std::vector<Entry>& entries() const { return entries_; }

private:
    void append(Entry entry);

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> first_;  // key -> index of its first entry
};

// The pinned first key of each role; no decision root for a chain without a decision signer.
// A caller that does not bind decisions to any key (it reports their signers instead) sets
// `check_decisions` to false: decision-signed receipts, decision rotations included, are
// then passed over by the rules of valid keys; their signers still count as deciders.
struct KeyRoots {
    std::string producer;
    std::optional<std::string> decision;
    bool check_decisions = true;
};

class RotationRules {
public:
    explicit RotationRules(KeyRoots roots);

    // A rotation the next receipt performs.
    struct Rotation {
        records::RotationRole role;
        std::uint64_t seq;
        std::string incoming;
    };

    // The first link at which a key signed as a decider or an approver.
    struct DeciderLink {
        std::uint64_t seq;
        records::ReceiptKind kind;  // Action for an approver entry of an action receipt
    };

    // What the next receipt changes: the rotation it performs, and the keys it shows signing
    // as a decider or an approver for the first time.
    struct Step {
        std::optional<Rotation> rotation;
        std::vector<std::pair<std::string, DeciderLink>> deciders;
    };

    // Checks the next receipt, at chain position `seq`, against the keys valid there
    // (KeyNotValidAtPosition) and then against the roles its keys held so far
    // (KeyInBothRoles); else what it changes. `signer` is the first signature entry
    // verifying under the receipt's own signing domain over its canonical bytes when the
    // caller already knows it; null means it is looked for here. The approver entries of an
    // action receipt are taken as verified: give only receipts that passed their own
    // check. Nothing changes.
    std::expected<Step, ChainOutcome> check(const records::ActionReceipt& receipt, std::uint64_t seq,
                                            const records::SignatureEntry* signer) const;

    void accept(Step step);

    // The key valid for `role` at position `seq`, as check compares it; null when none is.
    const KeyRegistry::Entry* valid_at(records::RotationRole role, std::uint64_t seq) const {
        return registry(role).valid_at(seq);
    }

    // Every key `role` has held so far (its root and the keys its rotations handed on to).
    const KeyRegistry& keys(records::RotationRole role) const { return registry(role); }

private:
    // KeyInBothRoles when `key`, signing at `seq` as a decider or an approver, held the
    // operator's role; else notes it in `step` when it is new.
    std::optional<ChainOutcome> decider(const std::string& key, DeciderLink link, Step& step) const;

    KeyRegistry& registry(records::RotationRole role) {
        return role == records::RotationRole::Producer ? producer_ : decision_;
    }
    const KeyRegistry& registry(records::RotationRole role) const {
        return role == records::RotationRole::Producer ? producer_ : decision_;
    }

    KeyRegistry producer_;
    KeyRegistry decision_;
    bool check_decisions_ = true;
    std::unordered_map<std::string, DeciderLink> deciders_;  // by key, the first link it signed as one
};

}  // namespace ozra::protocol
