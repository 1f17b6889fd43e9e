#pragma once
// The session lock: an exclusive, blocking advisory lock (flock) on "<hex>.lock", held by
// whoever extends a session's chain, from the read of the cursor or chain it builds on to
// the end of its commit. It is taken before the audit log's or the approval queue's lock
// and never waited for while either is held. The lock file is never written or removed;
// a lock taken on a file that is no longer at the lock path is given up and taken again on
// the file there. Since a lock file can be deleted while it is held, a second lock is held
// with it on what a clean-up of lock files leaves alone: the chain file, made empty by the
// session's first writer; the chains folder only while a chain is made, or for a chain
// that cannot be opened (session_lock.cpp).
//
// Both files are opened for writing as well as reading, though the lock file is never
// written: a file system that takes flock as a whole-file record lock (an NFS client) takes
// an exclusive lock only on a descriptor open for writing. Such a lock belongs to the
// process and goes when it closes any descriptor of the file, so nothing opens either file
// again while the lock is held: the chain is read and appended to through the lock's own
// descriptor (SessionFiles::locked_chain_file).
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/cursor_state.hpp"
#include "pipeline/session_cursor_error.hpp"
#include "pipeline/session_files.hpp"
#include "platform/file_handle.hpp"

namespace ozra::pipeline {

class SessionLock {
public:
    // Opens the lock file for reading and writing (for reading alone where writing is
    // refused; created when missing, 0666 before the umask; a second name is no matter, since
    // it is never written) and waits for the lock; then the chain file's, opened alike for
    // reading and appending, the chain made empty when missing (0666 before the umask). The
    // folder is synced when either file was made. Failure: Lock at the lock path (or the
    // chain's, for the chain's lock).
    static std::expected<SessionLock, SessionCursorError> acquire(const SessionFiles& files);

    SessionLock(SessionLock&&) noexcept = default;
    SessionLock& operator=(SessionLock&&) noexcept = default;
    ~SessionLock() { release(); }

    // Releases the lock and closes the file. A failed release writes one note to standard
    // error ("ozra: failed to explicitly release session append lock at P: E") and goes
    // on: closing the file releases the lock in any case. The chain file's lock is released
    // as well, its descriptor closed once nothing it was lent to holds it. Does nothing once
    // released.
    void release();

    bool held() const { return file_.is_open(); }
    const std::string& path() const { return path_; }
    // The chain file locked with the lock file; none when the chains folder is held instead.
    const std::optional<platform::FileIdentity>& locked_chain() const { return chain_; }
    // Names in `files` the chain file this lock holds, and lends them its descriptor of it.
    void lend_chain(SessionFiles& files) const;

private:
    SessionLock(std::string path, platform::FileHandle file, platform::FileHandle undeletable,
                std::optional<platform::FileIdentity> chain, bool chain_writable)
        : path_(std::move(path)),
          file_(std::move(file)),
          undeletable_(std::make_shared<const platform::FileHandle>(std::move(undeletable))),
          chain_(chain),
          chain_writable_(chain_writable) {}

    std::string path_;
    platform::FileHandle file_;
    // The chain file or the chains folder, locked as well.
    std::shared_ptr<const platform::FileHandle> undeletable_;
    std::optional<platform::FileIdentity> chain_;
    bool chain_writable_ = false;
};

// A session opened by the pipeline: its files, its lock (held) and its settled cursor.
struct OpenedSession {
    SessionFiles files;
    SessionLock lock;
    CursorState cursor;
};

// cursor_path, then the lock (the files then name the chain file it holds), then the
// cursor. A cursor that does not load, or that holds a staged receipt (PendingExists),
// releases the lock and fails.
std::expected<OpenedSession, SessionCursorError> open_session(const std::string& chains_dir,
                                                              std::string_view session_key);

}  // namespace ozra::pipeline
