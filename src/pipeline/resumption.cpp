#include "pipeline/resumption.hpp"

#include <algorithm>
#include <utility>

#include "json/writer.hpp"
#include "keys/project_keys.hpp"
#include "pipeline/chain_commit.hpp"
#include "pipeline/chain_line_bounds.hpp"
#include "pipeline/claim_marker.hpp"
#include "pipeline/classified_action.hpp"
#include "pipeline/process_input.hpp"
#include "platform/bytes.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/ed25519_verify.hpp"
#include "protocol/receipt_signing.hpp"
#include "records/suspension.hpp"

namespace ozra::pipeline {
namespace {

using records::ReceiptKind;

ResumeAnswer answer(ResumeDecision decision) { return ResumeAnswer{decision, std::nullopt, {}}; }

ResumeAnswer refused(std::string reason) { return ResumeAnswer{ResumeDecision::Refused, std::nullopt, std::move(reason)}; }

// Whether one of the receipt's entries is the decision key's signature under the decision
// domain; `decision_key` is its base64 public key.
bool signed_by_decision_key(const records::ActionReceipt& receipt, const std::string& decision_key) {
    std::string message(protocol::DECISION_SIGNING_DOMAIN);
    protocol::append_canonical_content_bytes(message, receipt.content);
    const auto bytes = platform::as_bytes(message);
    return std::ranges::any_of(receipt.signatures, [&](const records::SignatureEntry& entry) {
        return entry.public_key == decision_key &&
               protocol::verify_ed25519_b64(entry.algorithm, entry.public_key, entry.signature, bytes).has_value();
    });
}

// What the chain says of the action: the index of its first `suspended` link, and the
// first terminal or completed link and its approval, each found in chain order.
struct ActionState {
    const records::ActionReceipt* suspended = nullptr;
    const records::ActionReceipt* closing = nullptr;  // denied, expired or completed
    const records::ActionReceipt* approved = nullptr;
};

ActionState action_state(const std::vector<records::ActionReceipt>& chain, const std::string& spec) {
    ActionState state;
    for (const records::ActionReceipt& link : chain) {
        const ReceiptKind kind = records::receipt_kind(link.content);
        if (kind == ReceiptKind::KeyRotation || kind == ReceiptKind::Action) continue;
        if (protocol::action_spec_hash(link.content) != spec) continue;
        if (kind == ReceiptKind::Suspended && state.suspended == nullptr) state.suspended = &link;
        if (kind == ReceiptKind::Approved && state.approved == nullptr) state.approved = &link;
        if ((kind == ReceiptKind::Denied || kind == ReceiptKind::Expired || kind == ReceiptKind::Completed) &&
            state.closing == nullptr)
            state.closing = &link;
    }
    return state;
}

// The claims folder, opened without following a link; when `make`, made first (with the
// folders above it), else nullopt when it does not exist. Failure: "create claims dir: E",
// with the text that making it gives.
std::expected<std::optional<platform::Folder>, std::string> claim_store(const std::string& claims_dir, bool make) {
    if (!make) {
        auto opened = platform::open_own_folder(claims_dir);
        if (opened) return std::optional<platform::Folder>(std::move(*opened));
        if (opened.error().not_found()) return std::optional<platform::Folder>();
    }
    auto made = platform::create_directories(claims_dir);
    auto store = made ? platform::open_own_folder(claims_dir) : std::unexpected(std::move(made.error()));
    if (!store) return std::unexpected("create claims dir: " + store.error().display());
    return std::optional<platform::Folder>(std::move(*store));
}

}  // namespace

LifecycleResult<ResumeAnswer> resume_action(const ResumeRequest& request) {
    auto input = parse_process_input(request.process_input_json);
    if (!input) return std::unexpected(std::move(input.error()));
    // The claim store, held open from here when it exists: the marker is looked for and made
    // in this folder, whatever its path leads to meanwhile. A call that claims nothing makes
    // no folder.
    const std::string claims_dir = claims_dir_of(request.root);
    auto store = claim_store(claims_dir, false);
    if (!store) return lifecycle_error(std::move(store.error()));

    const std::string chains_dir = chains_dir_of(request.root);
    auto locked = lock_existing_chain(chains_dir, request.session_id, ChainParts::All, ChainUse::Extend);
    if (!locked) return lifecycle_error(std::move(locked.error()));
    if (!*locked || (*locked)->chain.receipts.empty()) return refused("no chain found for session");
    const SessionFiles& files = (*locked)->files;
    VerifiedChain& verified = (*locked)->chain;
    const std::vector<records::ActionReceipt>& chain = verified.receipts;

    std::optional<std::string> clock_override = input->clock_override;
    ClassifiedAction action = classify_action(std::move(*input));
    records::ActionContent completed;
    completed.action_version = std::string(protocol::ACTION_VERSION);
    json::Object fields = std::move(action.fields);
    completed.action = action_detail(std::move(action), std::move(fields));
    completed.policy.decision_path = records::PolicyDecision::RequireApproval;
    completed.trust_level = records::TrustLevel::L0;
    completed.kind = ReceiptKind::Completed;

    const std::string fired_at = platform::now_rfc3339();
    const std::string holder = claim_holder();

    if (auto broken = chain_fault(verified.verifier.verdict()))
        return refused("session chain did not verify: " + *broken);
    remember_chain(files, verified);
    // A chain that lost links its cursor names (put back from an older backup) is refused
    // whatever the answer would be: "pending" would wait for an approval the chain lost.
    auto cursor = writable_cursor(**locked);
    if (!cursor && cursor.error().kind != WriterRefusal::Kind::Cursor) return refused(cursor.error().prefixed(""));
    const std::string spec = protocol::action_spec_hash(completed);
    const ActionState state = action_state(chain, spec);
    if (state.suspended == nullptr) return refused("no suspended receipt for this action spec in the chain");
    const auto& suspension = state.suspended->content.suspension;
    if (!suspension) return refused("residency check failed: receipt carries no suspension envelope; nothing to resume");
    if (!records::resume_token_matches(suspension->resume_token_hash, request.presented_token))
        return refused(std::string(records::resume_token_mismatch));
    if (state.closing != nullptr) {
        const ReceiptKind kind = records::receipt_kind(state.closing->content);
        if (kind == ReceiptKind::Completed) return answer(ResumeDecision::Replay);
        return ResumeAnswer{ResumeDecision::Terminal, kind, {}};
    }

    const std::string claim_session = state.suspended->content.session_id.value_or("");
    const std::string marker = claim_marker_name(claim_session, spec);
    if (*store) {
        auto present = claim_marker_present(**store, marker);
        if (!present || *present) return answer(ResumeDecision::Uncertain);
    }
    if (state.approved == nullptr) return answer(ResumeDecision::Pending);
    // Checking the approval needs the decision key's public half only: the host that fires
    // need not hold the seed that approves.
    auto decision_key = keys::load_decision_public_key(request.root);
    if (!decision_key) return lifecycle_error(std::move(decision_key.error().message));
    if (!signed_by_decision_key(*state.approved, *decision_key)) return refused(std::string(kUnapprovedText));
    if (auto lost = records::context_loss(suspension->context_ref, request.context_blob))
        return refused(std::string(records::context_lost_prefix) + *lost);

    // Signed before the claim: a key that cannot be loaded must fail while nothing is
    // written, not leave a claimed action that never fired.
    auto identity_key = keys::load_identity_key(request.root);
    if (!identity_key) return lifecycle_error(std::move(identity_key.error().message));
    const std::string identity = identity_key->public_key_b64();
    if (auto refused = decision_key_is_operator(request.root, *decision_key, **locked, identity, identity))
        return lifecycle_error(std::move(*refused));
    completed.captured_at = clock_override ? *clock_override : fired_at;
    completed.agent_identity = identity;
    protocol::advance_chain_state(completed, request.session_id, &chain.back().content);
    const records::ActionReceipt link =
        protocol::sign_chain_link(*identity_key, "operator", protocol::ACTION_SIGNING_DOMAIN, std::move(completed));
    // A link past the bounds of a chain line is refused before its claim is spent.
    auto line = chain_line(link);
    if (!line) return lifecycle_error("resume: " + line.error());

    // The claim is spent only on a session the link can be appended to: a staged cursor, a
    // chain that lost the cursor's links or a chain file that cannot be opened for appending
    // refuses while nothing is written.
    if (!cursor) return lifecycle_error(std::move(cursor.error().text));
    auto chain_file = ready_session_append(files, *cursor);
    if (!chain_file) return lifecycle_error(std::move(chain_file.error()));

    if (!*store) {
        store = claim_store(claims_dir, true);
        if (!store) return lifecycle_error(std::move(store.error()));
    }
    auto claim = write_claim_marker(**store, marker, claim_marker_line(claim_session, spec, holder, fired_at));
    if (!claim || *claim != ClaimWrite::Claimed) return answer(ResumeDecision::Uncertain);
    if (auto appended = append_session_receipt(files, *cursor, std::move(*chain_file), link, *line); !appended)
        return lifecycle_error(std::move(appended.error()));
    remember_appended(files, verified, link, *line);
    return answer(ResumeDecision::Fire);
}

std::string write_resume_answer_json(const ResumeAnswer& answer) {
    static constexpr std::string_view kNames[] = {"fire", "replay", "pending", "terminal", "uncertain", "refused"};
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("decision");
    w.string(kNames[static_cast<std::size_t>(answer.decision)]);
    w.key("committed");
    w.boolean(answer.decision == ResumeDecision::Fire);
    if (answer.decision == ResumeDecision::Terminal && answer.terminal_kind) {
        w.key("kind");
        w.string(lifecycle_kind_name(*answer.terminal_kind));
    }
    if (answer.decision == ResumeDecision::Refused) {
        w.key("reason");
        w.string(answer.reason);
    }
    w.end_object();
    return out;
}

}  // namespace ozra::pipeline
