#pragma once
// The order in which the receipts of one action spec may follow one another in a session
// chain. Receipts are grouped by the action-spec hash of their content; different specs
// are independent and may interleave. A spec opens with a suspended receipt (in flight) or
// an action receipt (the fast path), or is closed at once by a completed receipt; an
// approval or escalation may follow a suspension, denied, expired and completed close it.
// Key rotations take no part.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/chain_outcome.hpp"
#include "records/action_content.hpp"

namespace ozra::protocol {

class LifecycleRules {
public:
    enum class State : std::uint8_t { InFlight, Approved, Escalated, FastAction, Closed };

    // What the next receipt does to its spec. Empty `spec` for a receipt that takes no part.
    struct Step {
        std::string spec;
        State state = State::InFlight;
        records::ReceiptKind closed_by = records::ReceiptKind::Completed;  // for Closed
    };

    // The step the next receipt takes, or the refusal (IllegalTransition, DoubleTerminal).
    // Nothing changes. `spec`, when given, is the action spec hash of `content`, which the
    // caller holds already.
    std::expected<Step, ChainOutcome> check(const records::ActionContent& content,
                                            const std::string* spec = nullptr) const;

    void accept(Step step);

    // Each action spec seen so far with the kind of its latest receipt, which is all of its
    // state, in no particular order: enough to go on from here later (restore).
    std::vector<std::pair<std::string, records::ReceiptKind>> latest_kinds() const;

    // Takes back one entry of latest_kinds. False, and nothing changes, for a spec already
    // taken back and for a kind that is never a spec's latest (a key rotation).
    bool restore(std::string spec, records::ReceiptKind kind);

private:
    struct Entry {
        State state;
        records::ReceiptKind closed_by;
    };
    std::unordered_map<std::string, Entry> specs_;
};

}  // namespace ozra::protocol
