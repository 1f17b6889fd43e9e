/*
 * Appends approver decisions to a session chain and reads a chain's head kind. A decision link
 * clones the last action's content, stamps the decision and the decision key, and drops per-action
 * extras. It then advances the chain state from the last link and signs under the decision domain.
 * append_decision locks the chain, loads and checks the key, mints and test-verifies the link,
 * then appends it through the cursor and records it with remember_appended.
 */
#include "pipeline/decision_link.hpp"

#include <utility>

#include "keys/project_keys.hpp"
#include "pipeline/chain_commit.hpp"
#include "pipeline/chain_line_bounds.hpp"
#include "pipeline/chain_stream.hpp"
#include "pipeline/lifecycle_session.hpp"
#include "platform/clock.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/receipt_signing.hpp"

namespace ozra::pipeline {
namespace {

// Only Approved and Escalated map to their own decision; Denied, Expired and every other kind are
// recorded as Rejected.
records::ApproverDecision recorded_decision(records::ReceiptKind kind) {
    switch (kind) {
        case records::ReceiptKind::Approved:
            return records::ApproverDecision::Approved;
        case records::ReceiptKind::Escalated:
            return records::ApproverDecision::Escalated;
        default:
            return records::ApproverDecision::Rejected;
    }
}

}  // namespace

std::expected<records::ActionReceipt, std::string> build_decision_link(const keys::Ed25519Signer& decision_key,
                                                                       const records::ActionContent& decided,
                                                                       const records::ActionContent& last,
                                                                       records::ReceiptKind kind,
                                                                       std::string_view reason,
                                                                       std::string_view decided_at) {
    // A last link with no session id is not on a chain, so no decision can follow it.
    if (!last.session_id) return std::unexpected(std::string(kNotChainedText));
    records::ActionContent content = records::clone_action_content(decided);
    content.kind = kind;
    content.trust_level = records::TrustLevel::L1;
    content.approver_decision = records::ApproverRecord{recorded_decision(kind), decision_key.public_key_b64(),
                                                        std::string(reason), std::string(decided_at), std::nullopt};
    content.suspension.reset();
    content.multi_approval.reset();
    content.nonce.reset();
    content.time_anchor.reset();
    content.attestation.reset();
    const std::string session_id = *last.session_id;
    // All content is set before advance_chain_state links it to `last`, and signing comes last
    // over the finished content.
    protocol::advance_chain_state(content, session_id, &last);
    return protocol::sign_chain_link(decision_key, "approver", protocol::DECISION_SIGNING_DOMAIN, std::move(content));
}

std::optional<records::ReceiptKind> decision_kind_from_word(std::string_view word) noexcept {
    if (word == "approved") return records::ReceiptKind::Approved;
    if (word == "denied") return records::ReceiptKind::Denied;
    if (word == "expired") return records::ReceiptKind::Expired;
    if (word == "escalated") return records::ReceiptKind::Escalated;
    return std::nullopt;
}

std::expected<void, std::string> append_decision(std::string_view root, std::string_view session_id,
                                                 std::string_view kind, std::optional<std::string_view> reason,
                                                 std::optional<std::string_view> decided_at) {
    const std::string chains_dir = chains_dir_of(root);
    const std::string no_chain = "no chain found for session " + std::string(session_id) + "; cannot append decision";
    // The lock and the chain check come before the kind is parsed. So a missing or empty chain is
    // reported even when `kind` is also unknown, and appending "maybe" to an absent session yields
    // the no-chain text.
    auto locked = lock_existing_chain(chains_dir, session_id, ChainParts::Last, ChainUse::Extend);
    if (!locked) return std::unexpected(std::move(locked.error()));
    if (!*locked || (*locked)->chain.receipts.empty()) return std::unexpected(no_chain);
    VerifiedChain& chain = (*locked)->chain;

    const auto link_kind = decision_kind_from_word(kind);
    if (!link_kind) return std::unexpected("unknown decision kind " + std::string(kind));
    auto key = keys::load_decision_key(root);
    if (!key) return std::unexpected(std::move(key.error().message));
    // The link decided names the operator key that parked its action.
    if (auto refused =
            decision_key_is_operator(root, key->public_key_b64(), **locked, chain.receipts.back().content.agent_identity))
        return std::unexpected(std::move(*refused));

    const std::string now = platform::now_rfc3339();
    // With no reason or time given, the link carries "approved in test" and the current time,
    // whatever its kind.
    auto link = build_decision_receipt(*key, chain.receipts.back(), *link_kind, reason.value_or("approved in test"),
                                       decided_at.value_or(now));
    if (!link) return std::unexpected("mint decision link: " + link.error());
    auto cursor = writable_cursor(**locked);
    if (!cursor) return std::unexpected(cursor.error().prefixed("mint decision link: "));
    auto verdict = verdict_with(chain, *link);
    if (!verdict) return std::unexpected(std::move(verdict.error()));
    // A link that would break the chain is not appended, yet the chain as read is still remembered
    // before the failure returns.
    if (auto broken = chain_fault(*verdict)) {
        remember_chain((*locked)->files, chain);
        return std::unexpected("mint decision link: session chain would not verify: " + *broken);
    }
    auto line = chain_line(*link);
    if (!line) return std::unexpected("mint decision link: " + line.error());
    if (auto appended = append_session_receipt((*locked)->files, *cursor, *link, *line); !appended) return appended;
    // The new link and its line are remembered only after the append has succeeded.
    remember_appended((*locked)->files, chain, *link, *line);
    return {};
}

std::expected<std::optional<std::string>, std::string> read_chain_head(std::string_view root,
                                                                       std::string_view session_id) {
    const std::string chains_dir = chains_dir_of(root);
    // A missing chain file gives no head rather than an error.
    auto present = chain_file_present(chains_dir, session_id);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return std::optional<std::string>();
    // Every line is read and checked to find the last receipt, so a bad line anywhere fails the
    // head read.
    auto last = read_last_chain_receipt(chains_dir, session_id);
    if (!last) return std::unexpected(std::move(last.error()));
    if (!*last) return std::optional<std::string>();
    return std::optional<std::string>(lifecycle_kind_name(records::receipt_kind((*last)->content)));
}

}  // namespace ozra::pipeline
