/*
 * Derives a session's file names from the BLAKE3 hex of its key, and loads, rewrites, stages and
 * clears its cursor. cursor_path creates and opens the chains folder once, and every later call
 * reaches the files by name through that shared Folder; the full paths only go into error
 * messages. A rewrite goes to a temporary file, is synced, renamed over the cursor, then the
 * folder is synced. Staging and clearing each load the cursor first and then write it whole again.
 */
#include "pipeline/session_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "crypto/blake3_digest.hpp"
#include "json/record.hpp"
#include "platform/fault_points.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"
#include "platform/hex.hpp"
#include "platform/path.hpp"

namespace ozra::pipeline {
namespace {

// The path with its extension (what follows the last dot of the file name) replaced.
std::string with_extension(const std::string& path, std::string_view extension) {
    // A dot only counts when it falls after the last slash: "/a.b/c" keeps its name and becomes
    // "/a.b/c.jsonl", while "/d/x.json" becomes "/d/x.jsonl".
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    std::string out = has_extension ? path.substr(0, dot) : path;
    out += '.';
    out += extension;
    return out;
}

// The last component of a path.
std::string file_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A path with no slash is already a bare name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes the temporary cursor, made afresh at its predictable name, and syncs it.
platform::OsResult<void> write_temporary(const SessionFiles& files, std::string_view bytes) {
    auto file = platform::create_fresh_at(*files.folder, files.temp_cursor_name());
    if (!file) return std::unexpected(file.error());
    if (auto written = platform::write_all(file->get(), bytes); !written) return written;
    // A fault point between the write and the sync, so a crash can be staged with the temporary
    // file written but not yet durable.
    platform::fault::crash_point("cursor-temp-written");
    return platform::sync_file(file->get());
}

}  // namespace

std::string session_key_hex(std::string_view session_key) { return crypto::blake3_hex(session_key); }

std::string SessionFiles::chain_path() const { return with_extension(cursor_path, "jsonl"); }
std::string SessionFiles::lock_path() const { return with_extension(cursor_path, "lock"); }
std::string SessionFiles::temp_cursor_path() const {
    // "<hex>.json" becomes "<hex>.json.tmp.1234" for process 1234, so two processes rewriting the
    // same cursor use different temporary names.
    return with_extension(cursor_path, "json.tmp." + std::to_string(::getpid()));
}
std::string SessionFiles::cursor_name() const { return file_name(cursor_path); }
std::string SessionFiles::chain_name() const { return file_name(chain_path()); }
std::string SessionFiles::lock_name() const { return file_name(lock_path()); }
std::string SessionFiles::temp_cursor_name() const { return file_name(temp_cursor_path()); }

std::string write_cursor_text(const CursorState& state) {
    std::string out;
    out.reserve(4096);
    json::write_pretty(out, state, 0);
    return out;
}

std::expected<SessionFiles, SessionCursorError> cursor_path(const std::string& chains_dir, std::string_view session_key) {
    // The result lists the directories this call made, each of which is synced into its parent
    // below.
    auto created = platform::create_directories(chains_dir);
    if (!created) return std::unexpected(SessionCursorError::io(chains_dir, created.error()));
    auto folder = platform::open_own_folder(chains_dir);
    if (!folder) return std::unexpected(SessionCursorError::io(chains_dir, folder.error()));
    // A folder made here must outlast a crash as surely as the files put into it.
    for (const std::string& made : *created) {
        if (auto synced = platform::sync_parent_directory(made); !synced)
            return std::unexpected(SessionCursorError::io(chains_dir, synced.error()));
    }
    std::string cursor = platform::join_path(chains_dir, session_key_hex(session_key) + ".json");
    // locked_chain stays empty until a SessionLock lends its chain file to these files.
    return SessionFiles{chains_dir, std::string(session_key), std::move(cursor),
                        std::make_shared<const platform::Folder>(std::move(*folder)), std::nullopt};
}

std::expected<CursorState, SessionCursorError> load_cursor_state(const SessionFiles& files) {
    auto file = platform::open_regular_file_at(*files.folder, files.cursor_name(), O_RDONLY);
    // A missing cursor is a session not begun: the fresh state has the key as session_id and no
    // sequence, hash or staged receipt.
    if (!file && file.error().not_found()) return CursorState{files.session_key, {}, {}, {}};
    if (!file) return std::unexpected(SessionCursorError::io(files.cursor_path, file.error()));
    if (file->links != 1)
        return std::unexpected(
            SessionCursorError::io(files.cursor_path, platform::hard_linked_file(files.cursor_path, file->links)));
    // The whole file is read at once, from offset 0 up to the size reported when it was opened.
    auto bytes = platform::read_from(file->file.get(), 0, file->size);
    if (!bytes) return std::unexpected(SessionCursorError::io(files.cursor_path, bytes.error()));
    auto state = json::read_bytes<CursorState>(*bytes);
    if (!state) return std::unexpected(SessionCursorError::corrupt(files.cursor_path, state.error().text()));
    // The file name is only a hash of the key, so the id stored inside is checked against the key
    // itself.
    if (state->session_id != files.session_key)
        return std::unexpected(SessionCursorError::corrupt(
            files.cursor_path, "cursor session_id " + state->session_id + " != opened session " + files.session_key));
    // The next link is chained to it: a damaged one would break the chain silently.
    if (state->last_hash && !platform::is_lower_hex_digest(*state->last_hash))
        return std::unexpected(
            SessionCursorError::corrupt(files.cursor_path, "cursor last_hash is not 64 lowercase hex digits"));
    return std::move(*state);
}

std::expected<void, SessionCursorError> write_cursor_state(const SessionFiles& files, const CursorState& state) {
    const std::string bytes = write_cursor_text(state);
    const platform::Folder& folder = *files.folder;
    const std::string temp = files.temp_cursor_name();
    if (auto written = write_temporary(files, bytes); !written) {
        (void)platform::remove_at(folder, temp);
        return std::unexpected(SessionCursorError::io(files.temp_cursor_path(), written.error()));
    }
    // The rename replaces the cursor in one step, so a reader sees either the old cursor or the
    // new one, never a part of one.
    if (auto renamed = platform::rename_at(folder, temp, files.cursor_name()); !renamed) {
        (void)platform::remove_at(folder, temp);
        return std::unexpected(SessionCursorError::io(files.cursor_path, renamed.error()));
    }
    platform::fault::crash_point("cursor-renamed");
    // By this point the new cursor is already in place, so a failed folder sync is reported even
    // though the rename has happened.
    if (auto synced = platform::sync_folder(folder); !synced)
        return std::unexpected(SessionCursorError::io(files.cursor_path, synced.error()));
    return {};
}

std::expected<void, SessionCursorError> stage_pending_receipt(const SessionFiles& files,
                                                              const records::ActionReceipt& receipt, std::uint64_t seq,
                                                              const std::string& link_hash) {
    // The loaded state is used only as a check that the cursor loads, belongs to this session and
    // has nothing staged; the new state is built afresh from the arguments.
    auto state = load_settled_cursor(files);
    if (!state) return std::unexpected(std::move(state.error()));
    return write_cursor_state(files, CursorState{files.session_key, seq, link_hash, receipt});
}

std::expected<CursorState, SessionCursorError> load_settled_cursor(const SessionFiles& files) {
    auto state = load_cursor_state(files);
    if (!state) return std::unexpected(std::move(state.error()));
    if (state->pending_push) return std::unexpected(SessionCursorError::pending(files.cursor_path));
    return state;
}

std::expected<void, SessionCursorError> clear_pending_receipt(const SessionFiles& files) {
    // This uses the plain load because a cursor with a staged receipt is exactly the one this call
    // must accept.
    auto state = load_cursor_state(files);
    if (!state) return std::unexpected(std::move(state.error()));
    // Nothing is written here, so a cursor file that does not exist stays absent.
    if (!state->pending_push) return {};
    state->pending_push.reset();
    return write_cursor_state(files, *state);
}

}  // namespace ozra::pipeline
