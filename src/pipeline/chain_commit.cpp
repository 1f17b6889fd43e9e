/*
 * Commits one receipt to a session chain in three durable writes: stage it in the cursor, append
 * and sync its chain line, then rewrite the cursor without it. Each failure is tagged with the
 * step that failed, so callers can tell a cursor fault from a chain-file fault. The lifecycle
 * entry points flatten that tag into text through lifecycle_text. commit_receipt first appends the
 * audit entry through the sink, then runs the same commit with the chain opened only after
 * staging. All paths meet in commit_on_cursor, which works on a cursor the caller already read.
 */
#include "pipeline/chain_commit.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "pipeline/chain_file.hpp"
#include "pipeline/chain_line_bounds.hpp"
#include "pipeline/session_files.hpp"
#include "platform/fault_points.hpp"
#include "platform/path.hpp"
#include "protocol/content_hash.hpp"

namespace ozra::pipeline {
namespace {

// Pairs the failing step with its cursor error, so each early return in this file is one line.
std::expected<void, ChainCommitError> failed(ChainCommitStep step, SessionCursorError error) {
    return std::unexpected(ChainCommitError{step, std::move(error)});
}

}  // namespace

// Builds the message for each step. For example, a Stage error whose text is "x" gives "cursor
// stage: x". The chain steps use the raw detail, with the chain path for OpenChain. Clear, and any
// value not listed, falls through to the "cursor commit: " prefix.
std::string ChainCommitError::lifecycle_text() const {
    switch (step) {
        case ChainCommitStep::OpenCursor:
            return "open cursor: " + error.text();
        case ChainCommitStep::Stage:
            return "cursor stage: " + error.text();
        case ChainCommitStep::OpenChain:
            return "open chain file " + platform::display_path(error.path) + ": " + error.detail;
        case ChainCommitStep::WriteChain:
            return "write chain file: " + error.detail;
        case ChainCommitStep::Clear:
            break;
    }
    return "cursor commit: " + error.text();
}

namespace {

// When the chain file is opened (and its end settled) in a commit: before the receipt is
// staged, so that a chain that cannot be appended to leaves nothing written (a lifecycle
// link, which nothing else records); or after, so that a receipt the audit log already
// counts is kept in the staged cursor whatever happens to the chain (process).
enum class ChainOpening : bool { BeforeStage, AfterStage };

// The chain commit on a session whose folder exists and whose settled cursor the caller
// read under the session lock (`committed`): no folder is made and no cursor read again.
// `chain` is the chain file when the caller readied it already.
std::expected<void, ChainCommitError> commit_on_cursor(const SessionFiles& files, const CursorState& committed,
                                                       const records::ActionReceipt& receipt, std::string_view line,
                                                       ChainOpening opening,
                                                       std::optional<ChainAppend> chain = std::nullopt) {
    // The chain's end is settled against the cursor's last link (which staging replaces).
    const std::string chain_path = files.chain_path();
    // Readies the chain against committed.last_hash, the link the cursor held before this commit,
    // since staging replaces it. It stores the result in `chain`, captured by reference, so the
    // later append uses that descriptor.
    const auto open_chain = [&]() -> std::expected<void, ChainCommitError> {
        auto ready = ready_chain_append(files, committed.last_hash);
        if (!ready) return failed(ChainCommitStep::OpenChain, SessionCursorError::io(chain_path, ready.error().error));
        chain.emplace(std::move(*ready));
        return {};
    };
    // With BeforeStage, a chain that cannot be readied fails here, before the cursor is written. A
    // chain handed in by the caller is not opened again.
    if (opening == ChainOpening::BeforeStage && !chain) {
        if (auto opened = open_chain(); !opened) return opened;
    }

    const std::string link_hash = protocol::receipt_link_hash(receipt.content);
    // A receipt without a seq is staged with seq 0.
    const std::uint64_t seq = receipt.content.seq.value_or(0);
    // A single write records the new seq, the new last link and the receipt itself, which makes
    // the receipt recoverable if the chain append below never happens.
    if (auto staged = write_cursor_state(files, CursorState{files.session_key, seq, link_hash, receipt});
        !staged)
        return failed(ChainCommitStep::Stage, std::move(staged.error()));
    platform::fault::crash_point("cursor-staged");

    // With AfterStage, the chain is opened only now, so an open failure leaves the receipt staged
    // in the cursor.
    if (!chain) {
        if (auto opened = open_chain(); !opened) return opened;
    }
    // at_open is set when the file cannot be created at append time, so that case reports as
    // OpenChain rather than WriteChain.
    if (auto appended = append_chain_line(*chain, line); !appended) {
        return failed(appended.error().at_open ? ChainCommitStep::OpenChain : ChainCommitStep::WriteChain,
                      SessionCursorError::io(chain_path, appended.error().error));
    }
    // The stage just written, without its receipt.
    if (auto cleared = write_cursor_state(files, CursorState{files.session_key, seq, link_hash, {}});
        !cleared)
        return failed(ChainCommitStep::Clear, std::move(cleared.error()));
    // Reaching this point means the cursor is settled on the new link, and the chain's last line
    // is that link.
    platform::fault::crash_point("cursor-cleared");
    return {};
}

}  // namespace

// If the cursor cannot be loaded as settled, for example because a receipt is still staged, the
// failure is reported under the Stage step. No file is written in that case.
std::expected<void, ChainCommitError> commit_chain_receipt(const std::string& chains_dir, std::string_view session_key,
                                                           const records::ActionReceipt& receipt,
                                                           std::string_view line) {
    auto files = cursor_path(chains_dir, session_key);
    if (!files) return failed(ChainCommitStep::OpenCursor, std::move(files.error()));
    auto committed = load_settled_cursor(*files);
    if (!committed) return failed(ChainCommitStep::Stage, std::move(committed.error()));
    return commit_on_cursor(*files, *committed, receipt, line, ChainOpening::BeforeStage);
}

std::expected<void, std::string> append_session_receipt(const std::string& chains_dir, std::string_view session_id,
                                                        const records::ActionReceipt& receipt) {
    // The line is built before any file is touched, so a refusal here writes nothing and comes
    // back as chain_line's own text.
    auto line = chain_line(receipt);
    if (!line) return std::unexpected(std::move(line.error()));
    auto committed = commit_chain_receipt(chains_dir, session_id, receipt, *line);
    if (!committed) return std::unexpected(committed.error().lifecycle_text());
    return {};
}

std::expected<void, std::string> append_session_receipt(const SessionFiles& files, const CursorState& committed,
                                                        const records::ActionReceipt& receipt, std::string_view line) {
    // This path has no ready chain, so commit_on_cursor opens one before staging.
    auto appended = commit_on_cursor(files, committed, receipt, line, ChainOpening::BeforeStage);
    if (!appended) return std::unexpected(appended.error().lifecycle_text());
    return {};
}

// The returned ChainAppend was settled against committed.last_hash. The caller must pass the same
// `committed` to the overload below, which appends through this chain without reopening it.
std::expected<ChainAppend, std::string> ready_session_append(const SessionFiles& files, const CursorState& committed) {
    auto ready = ready_chain_append(files, committed.last_hash);
    if (!ready)
        return std::unexpected(ChainCommitError{ChainCommitStep::OpenChain,
                                                SessionCursorError::io(files.chain_path(), ready.error().error)}
                                   .lifecycle_text());
    return std::move(*ready);
}

std::expected<void, std::string> append_session_receipt(const SessionFiles& files, const CursorState& committed,
                                                        ChainAppend chain, const records::ActionReceipt& receipt,
                                                        std::string_view line) {
    auto appended = commit_on_cursor(files, committed, receipt, line, ChainOpening::BeforeStage, std::move(chain));
    if (!appended) return std::unexpected(appended.error().lifecycle_text());
    return {};
}

// A receipt is trusted at L1 when any one of its signature entries is the approver's. Only the
// decision is copied from approver_decision.
AuditEntryContent audit_entry_content(const records::ActionReceipt& receipt,
                                      const std::optional<records::RedactionRecord>& redaction) {
    const records::ActionContent& content = receipt.content;
    const bool approver_signed = std::ranges::any_of(
        receipt.signatures, [](const records::SignatureEntry& entry) { return entry.key_id == "approver"; });
    std::size_t markers = redaction ? redaction->markers.size() : 0;
    // The marker count is clamped before the cast, so it cannot wrap: 5,000,000,000 markers are
    // recorded as 4294967295.
    markers = std::min<std::size_t>(markers, std::numeric_limits<std::uint32_t>::max());
    return AuditEntryContent{
        content.action_hash,
        content.action.workflow,
        content.action.account,
        content.policy.decision_path,
        content.approver_decision ? std::optional(content.approver_decision->decision) : std::nullopt,
        approver_signed ? records::TrustLevel::L1 : records::TrustLevel::L0,
        static_cast<std::uint32_t>(markers),
        content.captured_at,
        content.agent_identity,
    };
}

std::string CommitFailure::text() const {
    // An AuditAppendFailure gives the sink's text. Any other cause is a SessionCursorError, which
    // std::get reads.
    if (const auto* audit = std::get_if<AuditAppendFailure>(&cause)) return "audit append failed: " + audit->sink_text;
    return "session chain bind failed: " + std::get<SessionCursorError>(cause).text();
}

std::expected<void, CommitFailure> commit_receipt(Sink& sink, const SessionFiles* session,
                                                  const records::ActionReceipt& receipt,
                                                  const std::optional<records::RedactionRecord>& redaction,
                                                  const CursorState* cursor, std::string_view line) {
    // If the audit append fails, the function returns before the cursor or the chain is touched.
    if (auto appended = sink.append(audit_entry_content(receipt, redaction)); !appended)
        return std::unexpected(CommitFailure{AuditAppendFailure{std::move(appended.error())}});
    if (!session || !cursor) return {};
    // The step of a chain failure is dropped here; CommitFailure keeps only its
    // SessionCursorError.
    auto committed = commit_on_cursor(*session, *cursor, receipt, line, ChainOpening::AfterStage);
    if (!committed) return std::unexpected(CommitFailure{std::move(committed.error().error)});
    return {};
}

}  // namespace ozra::pipeline
