/*
 * Applies the timeout terms of a session's suspended action at an instant the caller supplies.
 * swept_action computes each link's action spec hash once and groups links by that hash. follow
 * gathers one suspended action's latest and first deciding links, and closing_kind names how a
 * decided action ended. sweep_session locks the existing chain read-only, verifies it, and picks
 * the action. It then either reports why nothing is appended, or builds a decision link with the
 * decision key, checks that the chain would still verify with it, and appends it through the
 * cursor.
 */
#include "pipeline/sweep.hpp"

#include <utility>

#include "keys/project_keys.hpp"
#include "pipeline/chain_commit.hpp"
#include "pipeline/chain_line_bounds.hpp"
#include "pipeline/decision_link.hpp"
#include "platform/clock.hpp"
#include "protocol/content_hash.hpp"
#include "records/approval_terms.hpp"

namespace ozra::pipeline {
namespace {

using records::ReceiptKind;
using Outcome = SweepOutcome::Kind;


// One suspended action as the chain tells it: its `suspended` link, its latest link, and
// the first link that decided it for good (or approved it).
struct SweptAction {
    // These point into the chain's vector and stay valid only while it is unchanged.
    const records::ActionReceipt* suspended = nullptr;
    const records::ActionReceipt* latest = nullptr;
    const records::ActionReceipt* decided = nullptr;  // approved, denied, expired or completed
};

// `specs` runs parallel to `chain`; a link belongs to the action when its spec hash equals that of
// the suspended link at `first`.
SweptAction follow(const std::vector<records::ActionReceipt>& chain, const std::vector<std::string>& specs,
                   std::size_t first) {
    SweptAction action;
    action.suspended = &chain[first];
    action.latest = &chain[first];
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const ReceiptKind kind = records::receipt_kind(chain[i].content);
        // Key rotations never belong to an action.
        if (kind == ReceiptKind::KeyRotation || specs[i] != specs[first]) continue;
        // For a suspension at 2 and an escalation with the same spec at 5, latest becomes link 5.
        if (i > first) action.latest = &chain[i];
        const bool decides = kind == ReceiptKind::Approved || kind == ReceiptKind::Denied ||
                             kind == ReceiptKind::Expired || kind == ReceiptKind::Completed;
        // Only the first deciding link in chain order is kept.
        if (decides && action.decided == nullptr) action.decided = &chain[i];
    }
    return action;
}

// The first suspended action that no link has decided; else the first suspended action;
// nullopt when the chain holds no suspended link.
std::optional<SweptAction> swept_action(const std::vector<records::ActionReceipt>& chain) {
    // Each hash is computed once and reused by every call to follow.
    std::vector<std::string> specs;
    specs.reserve(chain.size());
    for (const records::ActionReceipt& link : chain) specs.push_back(protocol::action_spec_hash(link.content));
    std::optional<SweptAction> first;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (records::receipt_kind(chain[i].content) != ReceiptKind::Suspended) continue;
        SweptAction action = follow(chain, specs, i);
        // An undecided action wins at once, even when a decided one came before it.
        if (action.decided == nullptr) return action;
        if (!first) first = action;
    }
    return first;
}

// The closing kind for an action already decided: the first denied, expired or completed
// link, else its approval.
ReceiptKind closing_kind(const std::vector<records::ActionReceipt>& chain, const SweptAction& action) {
    // A denial, expiry or completion outranks an approval. An action approved at 3 and completed
    // at 6 closes as completed; with none of the three, decided must be its approval.
    const std::string spec = protocol::action_spec_hash(action.suspended->content);
    for (const records::ActionReceipt& link : chain) {
        const ReceiptKind kind = records::receipt_kind(link.content);
        if ((kind == ReceiptKind::Denied || kind == ReceiptKind::Expired || kind == ReceiptKind::Completed) &&
            protocol::action_spec_hash(link.content) == spec)
            return kind;
    }
    return records::receipt_kind(action.decided->content);
}

}  // namespace

LifecycleResult<SweepOutcome> sweep_session(const SweepRequest& request) {
    const std::string chains_dir = chains_dir_of(request.root);
    const std::string session(request.session_id);
    // Read only: a sweep with nothing due writes nothing; one that appends is refused by the
    // append's own opening of the chain, before anything is written.
    auto locked = lock_existing_chain(chains_dir, request.session_id, ChainParts::All, ChainUse::Read);
    if (!locked) return lifecycle_error(std::move(locked.error()));
    // No chain file, or one with no receipts, is an Error outcome rather than a lifecycle failure.
    if (!*locked || (*locked)->chain.receipts.empty())
        return SweepOutcome{Outcome::Error, "no chain found for session " + session};
    const SessionFiles& files = (*locked)->files;
    VerifiedChain& verified = (*locked)->chain;
    const auto& chain = verified.receipts;

    auto decision_key = keys::load_decision_key(request.root);
    if (!decision_key) return lifecycle_error(std::move(decision_key.error().message));
    // The verdict here is for the chain as read.
    if (auto broken = chain_fault(verified.verifier.verdict()))
        return lifecycle_error("sweep: session chain did not verify: " + *broken);
    // The verified state is stored even when the sweep goes on to append nothing.
    remember_chain(files, verified);
    const auto action = swept_action(chain);
    if (!action) return lifecycle_error("sweep: no suspended receipt in the chain; nothing to sweep");
    // A decided action is reported before `now` is checked, so a malformed instant still gets this
    // answer.
    if (action->decided != nullptr)
        return SweepOutcome{Outcome::AlreadyTerminal, lifecycle_kind_name(closing_kind(chain, *action))};

    if (!platform::is_rfc3339_utc_seconds(request.now)) {
        return lifecycle_error("sweep: now must be RFC 3339 UTC of the form YYYY-MM-DDTHH:MM:SSZ, got `" +
                               std::string(request.now) + "`");
    }
    const auto& suspension = action->suspended->content.suspension;
    if (!suspension) return lifecycle_error("sweep: receipt carries no suspension envelope; nothing to sweep");
    const records::ApprovalTerms& terms = suspension->approval;
    // `due` compares the caller's instant with the suspension's own deadline.
    const bool due = records::deadline_reached(request.now, terms.expires_at);

    // Expired is the link appended when the deadline has passed, unless Escalate changes it below.
    ReceiptKind kind = ReceiptKind::Expired;
    switch (terms.on_timeout) {
        case records::OnTimeout::Deny:
            if (!due) return SweepOutcome{Outcome::NotYetDue, {}};
            break;
        case records::OnTimeout::Escalate:
            // Before the deadline, Escalate appends an escalation only when the terms carry one;
            // once due, it appends an expiry like Deny.
            if (!due) {
                if (!terms.escalation) return SweepOutcome{Outcome::NotYetDue, {}};
                kind = ReceiptKind::Escalated;
            }
            break;
        case records::OnTimeout::AutoApprove:
            // AutoApprove never appends. Once due, its refusal text depends only on
            // unattended_consent.
            if (!due) return SweepOutcome{Outcome::NotYetDue, {}};
            return SweepOutcome{Outcome::AutoApproveRefused,
                                request.unattended_consent
                                    ? "auto_approve requires a TSA time anchor proving the deadline passed; none "
                                      "supplied"
                                    : "auto_approve requires the explicit loud opt-in; refusing to fire unattended"};
    }

    // A refusal text comes back when the decision key is found to be an operator key for this
    // chain and the action's agent identity.
    if (auto refused = decision_key_is_operator(request.root, decision_key->public_key_b64(), **locked,
                                                action->latest->content.agent_identity))
        return lifecycle_error(std::move(*refused));
    // The action's latest link supplies what is decided; the chain's last link supplies where the
    // new link is placed.
    auto link = build_decision_link(*decision_key, action->latest->content, chain.back().content, kind,
                                    request.reason, request.now);
    if (!link) return lifecycle_error("sweep: " + link.error());
    auto cursor = writable_cursor(**locked);
    if (!cursor) return lifecycle_error(cursor.error().prefixed("sweep: "));
    // The chain must verify again with the new link at its end, before the append.
    auto verdict = verdict_with(verified, *link);
    if (!verdict) return lifecycle_error(std::move(verdict.error()));
    if (auto broken = chain_fault(*verdict))
        return lifecycle_error("sweep: session chain would not verify: " + *broken);
    auto line = chain_line(*link);
    if (!line) return lifecycle_error("sweep: " + line.error());
    if (auto appended = append_session_receipt(files, *cursor, *link, *line); !appended)
        return lifecycle_error(std::move(appended.error()));
    // The in-memory chain and its index are brought up to the appended line.
    remember_appended(files, verified, *link, *line);
    // The value is the appended kind's name, for example that of Expired or Escalated.
    return SweepOutcome{Outcome::Appended, lifecycle_kind_name(kind)};
}

}  // namespace ozra::pipeline
