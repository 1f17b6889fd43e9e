#pragma once
// Extending a session chain by one receipt, the one routine for `process` and the
// lifecycle functions: name the session's files, stage the receipt in the cursor (which
// advances it in the same durable write), append the chain line and sync it, clear the
// stage. The chain line is the receipt's, as chain_line (chain_line_bounds.hpp) made and
// checked it: each writer makes it before it writes anything, so that a receipt past the
// bounds of a line leaves nothing written. A cursor that already holds a staged receipt refuses before anything is written;
// a crash anywhere leaves either a settled cursor naming the chain's last line or a
// staged one that refuses every later commit until an operator settles it. A lifecycle
// link is staged only once its chain file is open for appending; process's receipt, which
// the audit log counts already, is staged before the chain file is opened, so that a chain
// that cannot be appended to keeps it in the staged cursor.
//
// The caller holds the session lock (session_lock.hpp) from the read its receipt builds on
// until this returns; the routine takes no lock itself.
//
// `commit_receipt` is the pipeline's commit: the audit entry first, then the chain.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pipeline/chain_file.hpp"
#include "pipeline/cursor_state.hpp"
#include "pipeline/session_cursor_error.hpp"
#include "pipeline/session_files.hpp"
#include "pipeline/sink.hpp"
#include "records/receipt_envelope.hpp"
#include "records/redaction.hpp"

namespace ozra::pipeline {

enum class ChainCommitStep : std::uint8_t { OpenCursor, Stage, OpenChain, WriteChain, Clear };

struct ChainCommitError {
    ChainCommitStep step = ChainCommitStep::OpenCursor;
    SessionCursorError error;  // for the chain steps: CursorIo at the chain file

    // The lifecycle functions' text: "open cursor: ", "cursor stage: ", "cursor commit: "
    // + the cursor error; "open chain file P: E"; "write chain file: E".
    std::string lifecycle_text() const;
};

// `line`: the receipt's chain line (chain_line).
std::expected<void, ChainCommitError> commit_chain_receipt(const std::string& chains_dir, std::string_view session_key,
                                                           const records::ActionReceipt& receipt,
                                                           std::string_view line);

// The lifecycle append: chain_line, then commit_chain_receipt, failures as lifecycle texts
// (chain_line's refusal as it stands).
std::expected<void, std::string> append_session_receipt(const std::string& chains_dir, std::string_view session_id,
                                                        const records::ActionReceipt& receipt);

// The lifecycle append of `receipt` as `line` (its chain_line) onto the settled cursor that
// the caller, holding the session lock, read (and checked against the chain's last link):
// the folder is not made again.
std::expected<void, std::string> append_session_receipt(const SessionFiles& files, const CursorState& committed,
                                                        const records::ActionReceipt& receipt, std::string_view line);

// The same in two steps, for a caller that must know the chain can be appended to before
// it writes anything else (a resume, before it spends its claim): the chain file opened and
// its end settled ("open chain file P: E"), then the append through it.
std::expected<ChainAppend, std::string> ready_session_append(const SessionFiles& files, const CursorState& committed);
std::expected<void, std::string> append_session_receipt(const SessionFiles& files, const CursorState& committed,
                                                        ChainAppend chain, const records::ActionReceipt& receipt,
                                                        std::string_view line);

// The audit entry content of a signed receipt. L1 only for a signature entry whose key id
// is exactly "approver"; the redaction count is the markers of the record the pipeline put
// into the content.
AuditEntryContent audit_entry_content(const records::ActionReceipt& receipt,
                                      const std::optional<records::RedactionRecord>& redaction);

// Why the pipeline's commit failed: the sink's text, or the session's error.
struct AuditAppendFailure {
    std::string sink_text;
};
struct CommitFailure {
    std::variant<AuditAppendFailure, SessionCursorError> cause;

    // "audit append failed: " + the sink's text, or "session chain bind failed: " + the
    // session error's text.
    std::string text() const;
};

// The audit entry through `sink`; then, when the action is bound to a session (its files
// and its cursor), the chain commit of `line`, the receipt's chain line (unused without a
// session). The receipt's content carries the seq the cursor gave it. `session` and `cursor`
// are what the caller opened and read under the session lock (open_session), its chains
// folder held open: neither is made, opened or read again.
std::expected<void, CommitFailure> commit_receipt(Sink& sink, const SessionFiles* session,
                                                  const records::ActionReceipt& receipt,
                                                  const std::optional<records::RedactionRecord>& redaction,
                                                  const CursorState* cursor, std::string_view line);

}  // namespace ozra::pipeline
