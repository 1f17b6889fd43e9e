/*
 * Tracks, for each action-spec hash, where its lifecycle stands and refuses receipts that break
 * the order. check is const: it looks up the spec, runs transition and returns a Step or the
 * refusal. Only accept stores a Step, so each checked receipt that should count must be accepted
 * afterwards. latest_kinds and restore save and reload the table as pairs of spec and latest kind,
 * from which state_after rebuilds each state.
 */
#include "protocol/lifecycle_rules.hpp"

#include "json/enumeration.hpp"
#include "protocol/content_hash.hpp"

namespace ozra::protocol {
namespace {

using records::ReceiptKind;
using State = LifecycleRules::State;

bool is_terminal(ReceiptKind kind) {
    // These three kinds close a spec; a second one after Closed is a DoubleTerminal, not an
    // IllegalTransition.
    return kind == ReceiptKind::Denied || kind == ReceiptKind::Expired || kind == ReceiptKind::Completed;
}

// A refused step: its detail text, where {K} stands for the kind's diagnostic name.
enum class Refusal : std::uint8_t { T1, T2, T3, T4, T5, T6, T7, T8 };

std::string refusal_text(Refusal code, std::string_view k) {
    const std::string K(k);
    switch (code) {
        case Refusal::T1:
            return K +
                   " is the first receipt for its action spec, but a decision/terminal must follow a `suspended` (or "
                   "be a fast `action`/`completed`)";
        case Refusal::T2: return K + " is not a legal next step for this action spec";
        case Refusal::T3: return "a second `suspended` for an action spec already in flight";
        case Refusal::T4:
            return "`completed` follows `suspended` with no `approved` — a gated action must be approved before it "
                   "fires";
        case Refusal::T5: return K + " follows `approved`; only `completed` (the fire) is legal";
        case Refusal::T6:
            return K + " follows `escalated`; expected another escalation, an approval, or a deny/expire terminal";
        case Refusal::T7: return K + " follows a terminal for the same action spec — the lifecycle is closed";
        case Refusal::T8: return K + " follows a fast `action`; only a single `completed` may follow the fast allow path";
    }
    // Reached only for a value outside the enumerators, giving an empty text.
    return {};
}

// The state after `kind`, or the refusal, from the state so far (none for a new spec).
std::variant<State, Refusal> transition(std::optional<State> state, ReceiptKind kind) {
    using K = ReceiptKind;
    // A new spec opens with action (FastAction) or suspended (InFlight), or is closed at once by
    // completed; a decision kind first is refused with T1.
    if (!state) {
        switch (kind) {
            case K::Action: return State::FastAction;
            case K::Suspended: return State::InFlight;
            case K::Completed: return State::Closed;
            default: return Refusal::T1;
        }
    }
    switch (*state) {
        case State::InFlight:
            switch (kind) {
                case K::Action: return Refusal::T2;
                case K::Suspended: return Refusal::T3;
                case K::Approved: return State::Approved;
                case K::Escalated: return State::Escalated;
                case K::Completed: return Refusal::T4;
                // Denied and expired close an in-flight spec; check never passes a key rotation
                // this far.
                default: return State::Closed;  // denied, expired
            }
        case State::Approved:
            if (kind == K::Completed) return State::Closed;
            return Refusal::T5;
        case State::Escalated:
            switch (kind) {
                case K::Approved: return State::Approved;
                case K::Escalated: return State::Escalated;
                case K::Denied:
                case K::Expired: return State::Closed;
                // Action, suspended and completed are refused after an escalation; a completed
                // needs an approval first.
                default: return Refusal::T6;
            }
        case State::FastAction:
            if (kind == K::Completed) return State::Closed;
            return Refusal::T8;
        // A terminal after Closed has already become a DoubleTerminal in check, so T7 is left for
        // action, suspended, approved and escalated.
        case State::Closed: return Refusal::T7;  // terminals are told apart by the caller
    }
    return Refusal::T2;
}

// The state a spec is in when `kind` is its latest receipt: every transition into a state
// is made by one kind. None for a key rotation, which takes no part.
std::optional<State> state_after(ReceiptKind kind) {
    using K = ReceiptKind;
    switch (kind) {
        case K::Action: return State::FastAction;
        case K::Suspended: return State::InFlight;
        case K::Approved: return State::Approved;
        case K::Escalated: return State::Escalated;
        case K::Denied:
        case K::Expired:
        case K::Completed: return State::Closed;
        case K::KeyRotation: break;
    }
    return std::nullopt;
}

}  // namespace

std::expected<LifecycleRules::Step, ChainOutcome> LifecycleRules::check(const records::ActionContent& content,
                                                                   const std::string* spec) const {
    const ReceiptKind kind = records::receipt_kind(content);
    // A key rotation gives a Step with an empty spec, which accept ignores.
    if (kind == ReceiptKind::KeyRotation) return Step{};
    const std::uint64_t seq = content.seq.value_or(0);

    // A given spec hash is used as is, so the content is not hashed a second time.
    Step step{spec != nullptr ? *spec : action_spec_hash(content)};
    std::optional<State> state;
    const auto found = specs_.find(step.spec);
    if (found != specs_.end()) {
        state = found->second.state;
        // Example: a spec closed by denied and then met by expired gives DoubleTerminal with
        // denied as the closer and expired as the new kind.
        if (*state == State::Closed && is_terminal(kind)) {
            return std::unexpected(ChainOutcome{ChainOutcome::DoubleTerminal{seq, found->second.closed_by, kind}});
        }
    }
    const auto next = transition(state, kind);
    if (const auto* refusal = std::get_if<Refusal>(&next)) {
        return std::unexpected(
            ChainOutcome{ChainOutcome::IllegalTransition{seq, refusal_text(*refusal, json::display_name(kind))}});
    }
    // The resume and the sweep of a suspended action take its terms from this link, so a
    // chain whose suspension has none cannot be carried on.
    if (kind == ReceiptKind::Suspended && !content.suspension) {
        // This runs after transition, so a second suspended is refused with T3 before its missing
        // terms are noticed.
        return std::unexpected(
            ChainOutcome{ChainOutcome::IllegalTransition{seq, "suspended receipt carries no suspension terms"}});
    }
    step.state = std::get<State>(next);
    // closed_by is set for every kind, not only terminals, so it always holds the spec's latest
    // kind, which latest_kinds reports.
    step.closed_by = kind;
    return step;
}

void LifecycleRules::accept(Step step) {
    // Only a non-empty spec is stored, and an existing entry is overwritten with the new state.
    if (step.spec.empty()) return;
    Entry entry{step.state, step.closed_by};
    specs_.insert_or_assign(std::move(step.spec), entry);
}

std::vector<std::pair<std::string, records::ReceiptKind>> LifecycleRules::latest_kinds() const {
    std::vector<std::pair<std::string, records::ReceiptKind>> out;
    out.reserve(specs_.size());
    for (const auto& [spec, entry] : specs_) out.emplace_back(spec, entry.closed_by);
    return out;
}

bool LifecycleRules::restore(std::string spec, records::ReceiptKind kind) {
    const std::optional<State> state = state_after(kind);
    // try_emplace leaves an existing spec untouched and returns false; a key rotation yields no
    // state, so it returns false without inserting.
    return state && specs_.try_emplace(std::move(spec), Entry{*state, kind}).second;
}

}  // namespace ozra::protocol
