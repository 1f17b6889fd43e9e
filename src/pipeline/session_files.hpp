#pragma once
// The files of one session in the chains folder, named by the BLAKE3 hex of the session
// key: the chain "<hex>.jsonl", the cursor "<hex>.json", the lock file "<hex>.lock" and,
// while a cursor is rewritten, "<hex>.json.tmp.<pid>". And the cursor's operations: load,
// durable rewrite, stage a receipt (advance and stage in one write), clear it. The chains
// folder is opened once (never through a symbolic link) and every file of the session is
// reached through that descriptor, so that a folder swapped for a link meanwhile is never
// followed; messages still name the files by their full paths.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/cursor_state.hpp"
#include "pipeline/session_cursor_error.hpp"
#include "platform/file_handle.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::pipeline {

// BLAKE3 of the key's UTF-8 bytes, 64 lowercase hex digits.
std::string session_key_hex(std::string_view session_key);

struct SessionFiles {
    std::string chains_dir;
    std::string session_key;
    std::string cursor_path;
    std::shared_ptr<const platform::Folder> folder;  // the chains folder, held open
    // The chain file that the session lock holds (its device and inode), once it is taken:
    // a writer reads and appends to that file only, never to one put at the chain's name
    // meanwhile, which the next writer would lock without waiting for this one.
    std::optional<platform::FileIdentity> locked_chain;
    // The lock's own descriptor of that file, open for reading and appending (for reading
    // only where the file cannot be written, `locked_chain_writable` false). Every read of the
    // chain and every append under the lock goes through it: where the system takes flock as
    // a record lock of the process (an NFS client), closing any other descriptor of the file
    // would let the lock go.
    std::shared_ptr<const platform::FileHandle> locked_chain_file;
    bool locked_chain_writable = false;

    std::string chain_path() const;        // the cursor path with "jsonl" for "json"
    std::string lock_path() const;         // the cursor path with "lock" for "json"
    std::string temp_cursor_path() const;  // the cursor path + ".tmp." + the process id

    // The names of those files within the folder.
    std::string cursor_name() const;
    std::string chain_name() const;
    std::string lock_name() const;
    std::string temp_cursor_name() const;
};

// The session's files, creating the chains folder and its missing ancestors (0777 before
// the umask), then opening it. Failure: CursorIo at the folder, also when it is a symbolic
// link.
std::expected<SessionFiles, SessionCursorError> cursor_path(const std::string& chains_dir, std::string_view session_key);

// The cursor, or a fresh one ({session_id = the key}) when there is no file. A cursor with
// a second name (a hard link) is refused, as the files written in place are: its rewrite
// would part it from that name silently.
std::expected<CursorState, SessionCursorError> load_cursor_state(const SessionFiles& files);

// load_cursor_state, refusing a cursor that carries a staged receipt (PendingExists).
std::expected<CursorState, SessionCursorError> load_settled_cursor(const SessionFiles& files);

// Replaces the cursor durably: the bytes go to the temporary name (whatever stood there is
// unlinked first, never followed; the file is created exclusively, 0666 before the umask),
// are synced, renamed over the cursor, and the folder is synced. A failure removes the
// temporary file and leaves the previous cursor as it was.
std::expected<void, SessionCursorError> write_cursor_state(const SessionFiles& files, const CursorState& state);

// Advances the cursor to (seq, link hash) and stages a copy of the receipt, in one write.
// A cursor that already carries a staged receipt is refused (PendingExists), unchanged.
std::expected<void, SessionCursorError> stage_pending_receipt(const SessionFiles& files,
                                                              const records::ActionReceipt& receipt, std::uint64_t seq,
                                                              const std::string& link_hash);

// Drops the staged receipt; a cursor without one is left unwritten.
std::expected<void, SessionCursorError> clear_pending_receipt(const SessionFiles& files);

}  // namespace ozra::pipeline
