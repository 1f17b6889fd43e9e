#pragma once
// Verification of a session chain: the receipts of one session's chain file in order,
// action receipts and the lifecycle links of gated actions (suspended, approved, denied,
// expired, escalated, completed) and key rotations. Three kinds of rules, and a chain with
// several faults gets the first fault of the first kind that has one (the first fault of
// every kind is kept as well, for a report that names them all):
//   1. each receipt on its own (ContentTamper, RoleViolation), the earliest failing one;
//   2. the hash links (LinkBroken), the first broken one;
//   3. the lifecycle order per action spec (IllegalTransition, DoubleTerminal). A suspended
//      link must also carry its suspension terms, which a resume or a sweep reads back.
// Given key roots, a fourth kind follows: every receipt signed by the one key valid for its
// role at its position (KeyNotValidAtPosition), and no key both the operator's and a
// decider's or an approver's (KeyInBothRoles).
//
// One pass: each receipt is canonicalized, hashed and its signatures checked once, its link
// hash and action-spec hash computed once; cost is linear in the chain's length.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "protocol/chain_links.hpp"
#include "protocol/chain_outcome.hpp"
#include "protocol/key_registry.hpp"
#include "protocol/lifecycle_receipt.hpp"
#include "protocol/lifecycle_rules.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

// What a verifier without key roots holds after receipts that broke no rule: enough for a
// caller who verified a chain once to go on checking it later from where it stood, without
// going over the earlier receipts again.
struct SessionChainState {
    ChainLinks::State links;
    std::vector<std::pair<std::string, records::ReceiptKind>> specs;  // LifecycleRules::latest_kinds
};

// Receipts are given one at a time, in chain order; the verdict is available at any point,
// so a caller that holds a verified chain can check one more link without going over the
// chain again.
class SessionChainVerifier {
public:
    SessionChainVerifier() = default;
    // With the key-rotation rules, from these roots.
    explicit SessionChainVerifier(KeyRoots roots) : rotation_(std::in_place, std::move(roots)) {}

    // Takes the next receipt of the chain. The receipt need not outlive the call.
    void add(const records::ActionReceipt& receipt);
    // The same, with the caller's own check_session_receipt of it, so that a caller that
    // also reports the receipt's own verdict verifies its signatures once; and, when given,
    // its action spec hash, which the caller holds already.
    void add(const records::ActionReceipt& receipt, const SessionReceiptCheck& checked,
             const std::string* spec = nullptr);

    // The verdict on the receipts given so far: Empty, Valid with their number, or the
    // first fault.
    ChainOutcome verdict() const;

    // The first fault of each kind of rule found so far, in rule order (the verdict is the
    // first of them). A receipt that breaks its own rules still takes part in the link and
    // lifecycle rules as written.
    std::vector<ChainOutcome> faults() const;
    // Which kinds have a fault, one bit each in rule order from bit 0 (the receipt rules)
    // to bit 3 (the key rules): the faults() of a verifier are its set bits, low to high.
    std::uint8_t fault_kinds() const;
    static constexpr std::size_t kRuleKinds = 4;

    // The key rules given at construction, where they stand after the receipts given so
    // far; null without key roots.
    const RotationRules* rotation() const { return rotation_ ? &*rotation_ : nullptr; }

    // The verdict on the receipts given so far followed by `next`, without taking it. `spec`,
    // when given, is the action spec hash of `next`'s content (here and below).
    ChainOutcome verdict_with(const records::ActionReceipt& next, const std::string* spec = nullptr) const;

    // The verdict on the receipts given so far followed by a receipt with `next` as its
    // content, its signatures taken as holding: the receipt rules (and key rotation) are
    // not applied. What a writer can check before it signs.
    ChainOutcome verdict_with_content(const records::ActionContent& next, const std::string* spec = nullptr) const;

    std::uint64_t length() const { return length_; }

    // The state after the receipts given so far; nullopt once a rule broke, and for a
    // verifier with key roots.
    std::optional<SessionChainState> state() const;

    // A verifier standing where `state` was taken. Nullopt for a state no verifier can be
    // in: a spec given twice, a spec whose latest kind is a key rotation, more specs than
    // receipts.
    static std::optional<SessionChainVerifier> from_state(SessionChainState state);

    // Takes back one action spec's latest kind, for a verifier made from a state that left it
    // out (a caller that keeps the specs elsewhere and hands over those it needs). False, and
    // nothing changes, for an action spec it holds and for a kind that is never the latest of one.
    bool restore_spec(std::string spec, records::ReceiptKind kind);

private:
    struct Inspection;
    Inspection inspect(const records::ActionReceipt& receipt, const SessionReceiptCheck* checked,
                       const std::string* spec) const;
    // The link, lifecycle and (with `receipt`) rotation rules, given that the receipt rules held.
    void inspect_chaining(const records::ActionContent& content, const records::ActionReceipt* receipt,
                          const records::SignatureEntry* signer, const std::string* spec, Inspection& in) const;
    void add_inspected(const records::ActionReceipt& receipt, Inspection in);
    ChainOutcome pick(const Inspection* next) const;

    std::uint64_t length_ = 0;
    ChainLinks links_;
    LifecycleRules lifecycle_;
    std::optional<RotationRules> rotation_;
    std::optional<ChainOutcome> receipt_fault_;
    std::optional<ChainOutcome> link_fault_;
    std::optional<ChainOutcome> lifecycle_fault_;
    std::optional<ChainOutcome> rotation_fault_;
};

// The session-chain rules over a whole chain: Valid, Empty, ContentTamper, RoleViolation,
// LinkBroken, IllegalTransition or DoubleTerminal.
ChainOutcome verify_session_receipt_chain(std::span<const records::ActionReceipt> receipts);

// Whether `chain` followed by `next` is a Valid session chain, as a verdict.
ChainOutcome verify_session_chain_with_next(std::span<const records::ActionReceipt> chain,
                                            const records::ActionReceipt& next);

}  // namespace ozra::protocol
