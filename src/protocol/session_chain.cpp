/*
 * Checks a session's receipts one at a time against four kinds of rules (the receipt's own, hash
 * links, lifecycle order, key rotation), keeping the first fault of each kind. inspect works out
 * what one receipt would add, as an Inspection, without changing the verifier. add_inspected then
 * folds that in: it stores new faults, advances the link, lifecycle and rotation state, and counts
 * the receipt. pick turns the held faults, plus an optional pending Inspection, into one outcome.
 * That lets verdict_with and verdict_with_content judge a next receipt without taking it, and
 * state and from_state save and resume a verifier without key roots.
 */
#include "protocol/session_chain.hpp"

#include <iterator>
#include <string>
#include <utility>

#include "protocol/content_hash.hpp"
#include "protocol/lifecycle_receipt.hpp"

namespace ozra::protocol {

// What one receipt adds: at most one fault, of the first kind of rule that it breaks, or
// the state it moves each set of rules to. Rules of a kind that already failed earlier in
// the chain, or that a fault of a higher kind makes moot, are not applied.
struct SessionChainVerifier::Inspection {
    // Each fault is set only while the verifier holds none of that kind, so one found here is
    // always the first of its kind in the chain.
    std::optional<ChainOutcome> receipt_fault;
    std::optional<ChainOutcome> link_fault;
    std::optional<ChainOutcome> lifecycle_fault;
    std::optional<ChainOutcome> rotation_fault;
    // Empty whenever the link check failed, so add_inspected never advances the links past a
    // broken link.
    std::optional<std::string> link;  // the receipt's link hash, when its link held
    std::optional<LifecycleRules::Step> lifecycle_step;
    std::optional<RotationRules::Step> key_step;
};

SessionChainVerifier::Inspection SessionChainVerifier::inspect(const records::ActionReceipt& receipt,
                                                               const SessionReceiptCheck* given,
                                                               const std::string* spec) const {
    Inspection in;
    // A caller-supplied check is reused so the receipt's signatures are not verified a second
    // time.
    const SessionReceiptCheck checked = given != nullptr ? *given : check_session_receipt(receipt);
    if (checked.finding) {
        // A later receipt fault is dropped once one is held, so the earliest stays the reported
        // one.
        if (!receipt_fault_) in.receipt_fault = checked.finding;
        // The other rules still take the receipt as written, so that a fault of another kind
        // beside this one is found too; its signer is unknown, so the key rules pass it over.
        inspect_chaining(receipt.content, nullptr, nullptr, spec, in);
        return in;
    }
    inspect_chaining(receipt.content, &receipt, checked.signer, spec, in);
    return in;
}

void SessionChainVerifier::inspect_chaining(const records::ActionContent& content,
                                            const records::ActionReceipt* receipt,
                                            const records::SignatureEntry* signer, const std::string* spec,
                                            Inspection& in) const {
    // Each stage returns before the next once a fault of its kind is held or found. A broken link
    // therefore stops the lifecycle and rotation rules for this and every later receipt.
    if (link_fault_) return;
    in.link_fault = links_.check(content);
    if (in.link_fault) return;
    in.link = receipt_link_hash(content);

    if (lifecycle_fault_) return;
    auto step = lifecycle_.check(content, spec);
    if (!step) {
        in.lifecycle_fault = std::move(step.error());
        return;
    }
    in.lifecycle_step = std::move(*step);

    // The rotation rules need key roots, no earlier rotation fault, and a whole receipt.
    // Content-only checks and receipts that failed their own rules pass a null receipt.
    if (!rotation_ || rotation_fault_ || receipt == nullptr) return;
    // The link rules held, so the receipt's seq is its position.
    auto key_step = rotation_->check(*receipt, length_, signer);
    if (!key_step) {
        in.rotation_fault = std::move(key_step.error());
    } else {
        in.key_step = std::move(*key_step);
    }
}

void SessionChainVerifier::add(const records::ActionReceipt& receipt) {
    add_inspected(receipt, inspect(receipt, nullptr, nullptr));
}

void SessionChainVerifier::add(const records::ActionReceipt& receipt, const SessionReceiptCheck& checked,
                               const std::string* spec) {
    add_inspected(receipt, inspect(receipt, &checked, spec));
}

// The faults other than the receipt fault can be assigned outright, because inspect only sets them
// while the verifier holds none of that kind.
void SessionChainVerifier::add_inspected(const records::ActionReceipt& receipt, Inspection in) {
    if (in.receipt_fault && !receipt_fault_) receipt_fault_ = std::move(in.receipt_fault);
    if (in.link_fault) link_fault_ = std::move(in.link_fault);
    if (in.link) links_.accept(receipt.content, std::move(*in.link));
    if (in.lifecycle_fault) lifecycle_fault_ = std::move(in.lifecycle_fault);
    if (in.lifecycle_step) lifecycle_.accept(std::move(*in.lifecycle_step));
    if (in.rotation_fault) rotation_fault_ = std::move(in.rotation_fault);
    if (in.key_step) rotation_->accept(std::move(*in.key_step));
    // Every receipt is counted, faulty or not, so length_ stays the position of the next receipt.
    ++length_;
}

// Held faults come from earlier receipts, so within a kind they win over the pending one. For
// example, with no held faults, three receipts taken and a clean next, the result is Valid{4}.
ChainOutcome SessionChainVerifier::pick(const Inspection* next) const {
    const std::uint64_t length = length_ + (next != nullptr ? 1 : 0);
    if (length == 0) return {ChainOutcome::Empty{}};
    // Earlier receipts first within a kind; kinds in rule order.
    const std::optional<ChainOutcome> Inspection::*const incoming[] = {
        &Inspection::receipt_fault, &Inspection::link_fault, &Inspection::lifecycle_fault, &Inspection::rotation_fault};
    const std::optional<ChainOutcome>* held[] = {&receipt_fault_, &link_fault_, &lifecycle_fault_, &rotation_fault_};
    for (std::size_t k = 0; k < std::size(held); ++k) {
        if (*held[k]) return **held[k];
        if (next != nullptr && next->*incoming[k]) return *(next->*incoming[k]);
    }
    return {ChainOutcome::Valid{length}};
}

ChainOutcome SessionChainVerifier::verdict() const { return pick(nullptr); }

std::vector<ChainOutcome> SessionChainVerifier::faults() const {
    std::vector<ChainOutcome> out;
    for (const auto* fault : {&receipt_fault_, &link_fault_, &lifecycle_fault_, &rotation_fault_})
        if (*fault) out.push_back(**fault);
    return out;
}

// Bits go receipt 1, link 2, lifecycle 4, rotation 8. A chain with a broken link and an illegal
// transition gives 6.
std::uint8_t SessionChainVerifier::fault_kinds() const {
    std::uint8_t kinds = 0;
    std::uint8_t bit = 1;
    for (const auto* fault : {&receipt_fault_, &link_fault_, &lifecycle_fault_, &rotation_fault_}) {
        if (*fault) kinds |= bit;
        bit = static_cast<std::uint8_t>(bit << 1);
    }
    return kinds;
}

ChainOutcome SessionChainVerifier::verdict_with(const records::ActionReceipt& next, const std::string* spec) const {
    const Inspection in = inspect(next, nullptr, spec);
    return pick(&in);
}

ChainOutcome SessionChainVerifier::verdict_with_content(const records::ActionContent& next,
                                                       const std::string* spec) const {
    Inspection in;
    // With a receipt fault held, pick returns it whatever the content holds, so nothing is
    // inspected. The null receipt keeps the rotation rules out.
    if (!receipt_fault_) inspect_chaining(next, nullptr, nullptr, spec, in);
    return pick(&in);
}

std::optional<SessionChainState> SessionChainVerifier::state() const {
    // A rotation fault can only exist with key roots, which already return nullopt here.
    if (rotation_ || receipt_fault_ || link_fault_ || lifecycle_fault_) return std::nullopt;
    return SessionChainState{links_.state(), lifecycle_.latest_kinds()};
}

std::optional<SessionChainVerifier> SessionChainVerifier::from_state(SessionChainState state) {
    // Every restored spec stands for at least one receipt, so more specs than receipts cannot come
    // from a real chain. If any single spec fails to restore, the whole state is refused.
    if (state.specs.size() > state.links.length) return std::nullopt;
    SessionChainVerifier verifier;
    for (auto& [spec, kind] : state.specs)
        if (!verifier.lifecycle_.restore(std::move(spec), kind)) return std::nullopt;
    verifier.length_ = state.links.length;
    verifier.links_ = ChainLinks(std::move(state.links));
    return verifier;
}

bool SessionChainVerifier::restore_spec(std::string spec, records::ReceiptKind kind) {
    return lifecycle_.restore(std::move(spec), kind);
}

// A fresh verifier without key roots, so the rotation rules never apply here.
ChainOutcome verify_session_receipt_chain(std::span<const records::ActionReceipt> receipts) {
    SessionChainVerifier verifier;
    for (const records::ActionReceipt& receipt : receipts) verifier.add(receipt);
    return verifier.verdict();
}

ChainOutcome verify_session_chain_with_next(std::span<const records::ActionReceipt> chain,
                                            const records::ActionReceipt& next) {
    SessionChainVerifier verifier;
    for (const records::ActionReceipt& receipt : chain) verifier.add(receipt);
    return verifier.verdict_with(next);
}

}  // namespace ozra::protocol
