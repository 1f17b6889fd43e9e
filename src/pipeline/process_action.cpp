#include "pipeline/process_action.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/action_content_builder.hpp"
#include "pipeline/approval_key.hpp"
#include "pipeline/chain_commit.hpp"
#include "pipeline/chain_line_bounds.hpp"
#include "pipeline/chain_stream.hpp"
#include "pipeline/session_lock.hpp"
#include "pipeline/verified_chain.hpp"
#include "policy/guardrail.hpp"
#include "protocol/chain_outcome.hpp"
#include "protocol/commitment.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/cosign.hpp"
#include "records/action_content.hpp"

namespace ozra::pipeline {
namespace {

std::unexpected<PipelineError> error(PipelineError::Kind kind, std::string detail = {}) {
    return std::unexpected(PipelineError{kind, std::move(detail)});
}

BlockedOutcome blocked(std::string rule_id, std::string reason) {
    return BlockedOutcome{std::move(rule_id), std::move(reason)};
}

// What the redaction step leaves: the record put into the content (none when nothing was
// replaced), the reveals of a commit-and-reveal redaction, and the fields as classified when
// a value was replaced (what the guardrail and the gate decide on; the redacted map is what
// is signed).
struct Redacted {
    std::optional<records::RedactionRecord> record;
    std::vector<protocol::RevealJson> reveals;
    std::optional<json::Object> classified;
};

// The detector's names are top-level keys, a dot in one included, redacted after the
// caller's paths (kept as given, order and repeats included). A detected name is left out
// only when the caller already named the same member: a path names a top-level member only
// when it holds no dot, so "user.email" asked for by the caller is another member than a
// detected top-level "user.email", and both are redacted.
std::vector<std::string> detected_keys(const std::vector<std::string>& requested, std::vector<std::string> detected) {
    std::erase_if(detected, [&](const std::string& name) {
        return name.find('.') == std::string::npos && std::ranges::find(requested, name) != requested.end();
    });
    return detected;
}

// Replaces the listed fields that are present, in the caller's mode.
std::expected<Redacted, PipelineError> replace_listed(Pipeline& pipeline, json::Object& fields,
                                                      const std::vector<std::string>& requested,
                                                      const std::vector<std::string>& keys,
                                                      records::RedactionMode mode) {
    if (mode == records::RedactionMode::Destructive)
        return Redacted{protocol::redact_fields_destructive(fields, requested, keys), {}, {}};
    const std::vector<protocol::RedactionSalt> salts = pipeline.salt_source->salts(requested.size() + keys.size());
    auto committed = protocol::redact_fields_commit(fields, requested, salts, keys);
    if (!committed) return error(PipelineError::Kind::Redaction, committed.error().display());
    return Redacted{std::move(committed->record), std::move(committed->reveals), {}};
}

// A field map that had personal data replaced says so in its own "pii_status", when it has one.
void mark_pii_found(json::Object& fields, const std::optional<records::RedactionRecord>& record) {
    if (!record || record->markers.empty()) return;
    if (json::Value* status = fields.find("pii_status")) *status = json::Value(std::string("found"));
}

// Redacts `fields` for the record and marks its "pii_status". The map as classified (with its
// "pii_status" marked alike) is kept aside only when a value was replaced: with no marker the
// two would be the same map.
std::expected<Redacted, PipelineError> redact(Pipeline& pipeline, json::Object& fields,
                                              const std::vector<std::string>& requested, records::RedactionMode mode) {
    const std::vector<std::string> keys = detected_keys(requested, pipeline.pii_detector->scan(fields));
    if (requested.empty() && keys.empty()) return Redacted{};
    json::Object classified = fields;
    auto redacted = replace_listed(pipeline, fields, requested, keys, mode);
    if (!redacted) return redacted;
    mark_pii_found(fields, redacted->record);
    if (redacted->record && !redacted->record->markers.empty()) {
        mark_pii_found(classified, redacted->record);
        redacted->classified = std::move(classified);
    }
    return redacted;
}

// The gate decides on the fields as classified; the detail goes on holding the redacted
// fields that are signed, and `classified` the fields as classified.
records::PolicyOutcome evaluate_classified(PolicyGate& gate, records::ActionDetail& detail,
                                           std::optional<json::Object>& classified) {
    if (!classified) return gate.evaluate(detail);
    std::swap(detail.fields, *classified);
    records::PolicyOutcome outcome = gate.evaluate(detail);
    std::swap(detail.fields, *classified);
    return outcome;
}

std::string chain_head(const CursorState* cursor) {
    if (cursor && cursor->last_hash) return *cursor->last_hash;
    return std::string(protocol::GENESIS_CHAIN_HEAD);
}

using Signed = std::pair<records::ActionReceipt, protocol::SignedCommitment>;

// Nothing is signed that could not be read back: a content nested deeper than a chain
// line, a cursor's staged receipt or an array of receipts can hold would leave a receipt
// that no reader and no verifier accepts (and, appended, a session nobody can extend).
std::expected<void, PipelineError> check_readable(const records::ActionContent& content) {
    const std::size_t nesting = records::action_content_nesting(content);
    if (nesting <= records::kMaxContentNesting) return {};
    return error(PipelineError::Kind::Signing,
                 "receipt content nests " + std::to_string(nesting) + " levels of arrays and objects, more than the " +
                     std::to_string(records::kMaxContentNesting) +
                     " that a chain line, a session cursor and an array of receipts can read back");
}

std::expected<Signed, PipelineError> sign(Pipeline& pipeline, records::ActionContent content,
                                          protocol::CommitmentDecision decision, std::string head) {
    if (auto readable = check_readable(content); !readable) return std::unexpected(std::move(readable.error()));
    auto signed_receipt = protocol::sign_and_commit(*pipeline.signer, std::move(content), decision, std::move(head));
    if (!signed_receipt) return error(PipelineError::Kind::Signing, signed_receipt.error().display());
    return std::move(*signed_receipt);
}

// An allowed content: anchored (as the pipeline is set up) before it is signed after the
// session's last link.
std::expected<Signed, PipelineError> anchor_and_sign(Pipeline& pipeline, records::ActionContent content,
                                                     const CursorState* cursor) {
    if (auto anchored = anchor_action_content(pipeline, content); !anchored)
        return std::unexpected(std::move(anchored.error()));
    return sign(pipeline, std::move(content), protocol::CommitmentDecision::Allow, chain_head(cursor));
}

// A repeated action's remedy when the link that holds the action cannot be named.
constexpr std::string_view REPEATED_ACTION_REMEDY =
    "; this session already holds this action: give it its own session_id";

// The session's latest link of the action `content` would repeat: its seq, and whether it
// is a fast `action` receipt (the answer process gave, or would have given had a crash not
// cut the call short). Read from the chain file (through the session's open folder) on the
// refusal's path only, since process may have taken the chain from its index; nullopt when
// none is found or the file cannot be read.
struct HoldingLink {
    std::uint64_t seq = 0;
    bool fast_action = false;
};

std::optional<HoldingLink> holding_link(const SessionFiles& files, const records::ActionContent& content) {
    const std::string spec = protocol::action_spec_hash(content);
    std::optional<HoldingLink> found;
    auto file = open_chain_file(files, ChainUse::Read);
    if (!file || !*file) return std::nullopt;
    auto visited = visit_chain_file(**file, [&](records::ActionReceipt&& link) {
        const records::ReceiptKind kind = records::receipt_kind(link.content);
        if (kind == records::ReceiptKind::KeyRotation || protocol::action_spec_hash(link.content) != spec) return;
        found = HoldingLink{link.content.seq.value_or(0), kind == records::ReceiptKind::Action};
    });
    if (!visited) return std::nullopt;
    return found;
}

// What the refusal of a repeated action tells the caller to do. A fast action already in
// the chain may be this very call's, sent again because a crash cut the first one short
// before its answer came back: then that link is the answer, and a new session would
// record the action twice.
std::string repeated_action_remedy(const std::optional<HoldingLink>& link) {
    if (!link) return std::string(REPEATED_ACTION_REMEDY);
    const std::string seq = std::to_string(link->seq);
    if (!link->fast_action)
        return "; this session already holds this action (its latest link at seq " + seq +
               "): give it its own session_id";
    return "; this session already holds this action (its link at seq " + seq +
           "): if a crash cut short the call that sent it, act on that link, its answer, and do not send it "
           "again; otherwise give it its own session_id";
}

// The session's chain (when the action is bound to one) verified with `content` at its
// end, before anything is signed or written: a receipt that the session-chain rules would
// refuse there (a second action of one spec, a cursor that does not name the chain's last
// link) would break the session for good, and so would one chained without its cursor.
// The chain is taken from its index without being read when the index agrees with the
// cursor and the chain file's length (read_chain_behind_cursor says what that leaves
// unnoticed).
std::expected<std::optional<VerifiedChain>, PipelineError> check_extension(const std::optional<OpenedSession>& session,
                                                                           const records::ActionContent& content) {
    if (!session) return std::optional<VerifiedChain>();
    auto chain = read_chain_behind_cursor(session->files, session->cursor);
    if (!chain) return error(PipelineError::Kind::ChainRules, std::move(chain.error()));
    if (auto missing = missing_cursor_fault(session->files, *chain, session->cursor))
        return error(PipelineError::Kind::SessionBind, std::move(*missing));
    auto verdict = verdict_with_content(*chain, content);
    if (!verdict) return error(PipelineError::Kind::ChainRules, std::move(verdict.error()));
    if (auto broken = chain_fault(*verdict)) {
        remember_chain(session->files, *chain);
        // A new action breaks the lifecycle order only when its session already holds the
        // same action (chained, parked or closed): the caller's remedy is another session,
        // unless the link that holds it is the answer to this very call (repeated_action_remedy).
        if (verdict->is<protocol::ChainOutcome::IllegalTransition>())
            broken->append(repeated_action_remedy(holding_link(session->files, content)));
        return error(PipelineError::Kind::ChainRules, std::move(*broken));
    }
    return std::optional<VerifiedChain>(std::move(*chain));
}

std::expected<PipelineOutcome, PipelineError> commit(Pipeline& pipeline, Signed signed_receipt, Redacted redacted,
                                                     const std::optional<OpenedSession>& session,
                                                     std::optional<VerifiedChain>& chain) {
    const CursorState* cursor = session ? &session->cursor : nullptr;
    // The chain line, made and checked before the audit log counts the receipt: one past the
    // bounds of a line (chain_line_bounds.hpp) leaves nothing written.
    std::string line;
    if (session) {
        auto made = chain_line(signed_receipt.first);
        if (!made) return error(PipelineError::Kind::ChainLine, std::move(made.error()));
        line = std::move(*made);
    }
    auto committed = commit_receipt(*pipeline.sink, session ? &session->files : nullptr, signed_receipt.first,
                                    redacted.record, cursor, line);
    if (!committed) {
        if (const auto* audit = std::get_if<AuditAppendFailure>(&committed.error().cause))
            return error(PipelineError::Kind::AuditAppend, audit->sink_text);
        return error(PipelineError::Kind::SessionBind, std::get<SessionCursorError>(committed.error().cause).text());
    }
    if (session && chain) remember_appended(session->files, *chain, signed_receipt.first, line);
    return AllowedOutcome{std::move(signed_receipt.first), std::move(signed_receipt.second),
                          std::move(redacted.reveals)};
}

}  // namespace

std::expected<void, PipelineError> anchor_action_content(Pipeline& pipeline, records::ActionContent& content) {
    if (pipeline.anchor_setting == AnchorSetting::Off) return {};
    const bool required = pipeline.anchor_setting == AnchorSetting::Required;
    if (std::vector<std::string> keys = pipeline.signer->public_keys(); !keys.empty())
        content.agent_identity = std::move(keys.front());
    AnchorAnswer answer = pipeline.anchor_provider->anchor(protocol::anchored_content_hash(content));
    if (auto* token = std::get_if<records::TimeAnchor>(&answer)) {
        content.time_anchor = std::move(*token);
        return {};
    }
    if (!required) return {};
    if (auto* failure = std::get_if<AnchorFailure>(&answer))
        return error(PipelineError::Kind::AnchorUnavailable, std::move(failure->text));
    return error(PipelineError::Kind::AnchorUnavailable, std::string(kNoAnchorTokenReason));
}

std::expected<PipelineOutcome, PipelineError> process_action(Pipeline& pipeline, ClassifiedAction action) {
    // 1. The action's instant.
    std::string instant = pipeline.clock->now();

    // 2. Stopped before anything is locked or written.
    if (auto message = pipeline.interrupt->check_interrupt(action.session_id, action.workflow, action.account))
        return blocked(std::string(kInterruptRuleId), std::move(*message));

    // 3. The session: its lock (released whenever this function returns) and its cursor.
    std::optional<OpenedSession> session;
    if (pipeline.chains_dir && !action.standalone) {
        const std::string& key =
            action.session_id && !action.session_id->empty() ? *action.session_id : action.workflow;
        auto opened = open_session(*pipeline.chains_dir, key);
        if (!opened) return error(PipelineError::Kind::SessionBind, opened.error().text());
        session.emplace(std::move(*opened));
    }
    const CursorState* cursor = session ? &session->cursor : nullptr;

    // 4, 5. Personal data and redaction. The redacted fields are what is signed; the guardrail
    // and the gate decide on the fields as classified, so that personal data added to an
    // action hides nothing from either. Neither puts a field's value into what it returns.
    json::Object fields = std::move(action.fields);
    auto redacted = redact(pipeline, fields, action.redact_fields, action.redact_strategy);
    if (!redacted) return std::unexpected(std::move(redacted.error()));

    // 6. No mandate: the pipeline's actions never carry one.
    // 7. The content guardrail.
    std::optional<records::GuardrailRecord> guardrail;
    {
        const json::Object& arguments = redacted->classified ? *redacted->classified : fields;
        const policy::GuardrailInput input{action.tool_name, arguments, action.tool_description, action.tool_result};
        policy::GuardrailVerdict verdict = policy::guardrail_verdict(pipeline.guardrail->scan(input));
        if (auto* block = std::get_if<policy::GuardrailBlock>(&verdict))
            return blocked(std::move(block->rule_id), std::move(block->reason));
        if (auto* record = std::get_if<records::GuardrailRecord>(&verdict)) guardrail = std::move(*record);
    }

    // 8. The gate, on the fields as classified. A suspicious finding sends an allowed action to
    // a human. The workflow, account and metrics stay in `action` for the steps below.
    records::ActionDetail detail = action_detail(std::move(action), std::move(fields));
    records::PolicyOutcome outcome = evaluate_classified(*pipeline.gate, detail, redacted->classified);
    using records::PolicyDecision;
    if (guardrail &&
        (outcome.decision_path == PolicyDecision::Allow || outcome.decision_path == PolicyDecision::Redact))
        outcome.decision_path = PolicyDecision::RequireApproval;

    // 9. Blocked: nothing signed, audited or chained.
    if (outcome.decision_path == PolicyDecision::Block)
        return blocked(outcome.rule_id, "blocked by policy rule `" + outcome.rule_display + "`");

    // 10-13. Allowed (allow and redact alike).
    if (outcome.decision_path != PolicyDecision::RequireApproval) {
        records::ActionContent content =
            build_action_content({std::move(detail), std::move(outcome), std::move(instant), redacted->record,
                                  std::move(guardrail), std::nullopt, records::TrustLevel::L0, cursor,
                                  std::move(action.metrics)});
        auto chain = check_extension(session, content);
        if (!chain) return std::unexpected(std::move(chain.error()));
        auto signed_receipt = anchor_and_sign(pipeline, std::move(content), cursor);
        if (!signed_receipt) return std::unexpected(std::move(signed_receipt.error()));
        return commit(pipeline, std::move(*signed_receipt), std::move(*redacted), session, *chain);
    }

    // 14. A human decides. The approval content has no session position and, unsigned, no
    // identity: the queue's key of the action (approval_key.hpp) is not the suspended
    // receipt's action hash.
    records::ActionContent approval_content = build_action_content(
        {detail, outcome, instant, redacted->record, guardrail, std::nullopt, records::TrustLevel::L0, nullptr,
         action.metrics});
    std::string approval_key =
        redacted->classified
            ? redacted_approval_key(approval_content, *redacted->classified, pipeline.approval_queue_key.span())
            : protocol::content_hash_hex(approval_content);
    // Signed (which checks it reads back), and its line checked, before the queue keeps a
    // ticket for it: an action whose receipt is past the bounds of a chain line, or so near
    // one that its suspension could be past it (chain_line_bounds.hpp), might never be parked.
    auto pending_receipt = sign(pipeline, std::move(approval_content), protocol::CommitmentDecision::Suspended,
                                std::string(protocol::GENESIS_CHAIN_HEAD));
    if (!pending_receipt) return std::unexpected(std::move(pending_receipt.error()));
    if (auto parkable = parkable_line(pending_receipt->first); !parkable)
        return error(PipelineError::Kind::ChainLine, std::move(parkable.error()));
    auto answer = pipeline.approval_queue->check_or_enqueue(
        ApprovalRequest{approval_key, action.workflow, action.account, outcome.rule_id});
    if (!answer) return error(PipelineError::Kind::ApprovalQueue, std::move(answer.error().text));

    if (auto* rejected = std::get_if<ApprovalAnswer::Rejected>(&answer->value))
        return blocked(std::string(kApproverRulePrefix) + outcome.rule_id, std::move(rejected->reason));

    if (std::holds_alternative<ApprovalAnswer::Pending>(answer->value)) {
        ApprovalTicket ticket{std::move(approval_key), action.workflow,      action.account,
                              outcome.rule_id,         std::move(instant), records::TicketStatus{}};
        return SuspendedOutcome{std::move(ticket), std::move(pending_receipt->first),
                                std::move(pending_receipt->second), std::move(redacted->reveals)};
    }

    // Approved: the operator signs the L1 body; an approver key must co-sign it.
    records::ApproverRecord record = std::get<ApprovalAnswer::Approved>(answer->value).record;
    records::ActionContent content =
        build_action_content({std::move(detail), std::move(outcome), std::move(instant), redacted->record,
                              std::move(guardrail), record, records::TrustLevel::L1, cursor,
                              std::move(action.metrics)});
    auto chain = check_extension(session, content);
    if (!chain) return std::unexpected(std::move(chain.error()));
    auto signed_receipt = anchor_and_sign(pipeline, std::move(content), cursor);
    if (!signed_receipt) return std::unexpected(std::move(signed_receipt.error()));
    if (!pipeline.approver_signer) return error(PipelineError::Kind::MissingApproverKey);
    auto cosigned = protocol::cosign_approval_with_key(*pipeline.approver_signer, std::move(signed_receipt->first),
                                                       std::move(record));
    if (!cosigned) return error(PipelineError::Kind::Signing, cosigned.error().display());
    signed_receipt->first = std::move(*cosigned);
    return commit(pipeline, std::move(*signed_receipt), std::move(*redacted), session, *chain);
}

}  // namespace ozra::pipeline
