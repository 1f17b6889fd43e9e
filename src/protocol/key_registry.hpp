#pragma once
// The key-rotation rules of a session chain. Each role (the producer, which signs actions,
// suspensions and completions; the decision signer, which signs approvals, denials,
// expiries and escalations) has one valid key at every position of the chain, starting
// from a root the caller pinned. A key changes only through a `key_rotation` receipt that
// the retiring key signed itself: it stays valid at the rotation's own position, and the
// incoming key signs from the next one. Keys are base64 texts compared byte for byte; none
// is decoded here.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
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
    explicit KeyRegistry(std::string root) { entries_.push_back({std::move(root), 0, std::nullopt}); }

    // The first entry valid at position `seq` (valid_from <= seq <= retired_at), or null.
    const Entry* valid_at(std::uint64_t seq) const;

    // Retires every current key at `seq` and appends `incoming`, valid from seq + 1.
    void rotate(std::uint64_t seq, std::string incoming);

    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// The pinned first key of each role; no decision root for a chain without a decision signer.
// A caller that does not bind decisions to any key (it reports their signers instead) sets
// `check_decisions` to false: decision-signed receipts, decision rotations included, are
// then passed over by the rules.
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

    // Checks the next receipt, at chain position `seq`, against the keys valid there:
    // KeyNotValidAtPosition, or the rotation it performs (none for other kinds). `signer`
    // is the first signature entry verifying under the receipt's own signing domain over its
    // canonical bytes when the caller already knows it; null means it is looked for here.
    // Nothing changes.
    std::expected<std::optional<Rotation>, ChainOutcome> check(const records::ActionReceipt& receipt,
                                                               std::uint64_t seq,
                                                               const records::SignatureEntry* signer) const;

    void accept(Rotation rotation);

    // The key valid for `role` at position `seq`, as check compares it; null when none is.
    const KeyRegistry::Entry* valid_at(records::RotationRole role, std::uint64_t seq) const {
        return registry(role).valid_at(seq);
    }

private:
    KeyRegistry& registry(records::RotationRole role) {
        return role == records::RotationRole::Producer ? producer_ : decision_;
    }
    const KeyRegistry& registry(records::RotationRole role) const {
        return role == records::RotationRole::Producer ? producer_ : decision_;
    }

    KeyRegistry producer_;
    KeyRegistry decision_;
    bool check_decisions_ = true;
};

}  // namespace ozra::protocol
