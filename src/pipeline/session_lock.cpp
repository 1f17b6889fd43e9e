#include "pipeline/session_lock.hpp"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "platform/fault_points.hpp"
#include "platform/file_identity.hpp"
#include "platform/files.hpp"
#include "platform/path.hpp"
#include "platform/standard_error.hpp"

namespace ozra::pipeline {

namespace {

// A file system that cannot lock a directory (a network mount whose flock is emulated with
// record locks): the session's lock file and chain file alone guard a session there.
bool directory_lock_unsupported(const platform::OsError& error) {
    return error.code == EBADF || error.code == ENOLCK || error.code == EINVAL || error.code == EOPNOTSUPP;
}

// The chains folder, opened anew (a lock of its own, released with this session's) and
// locked; an empty handle where the file system cannot lock a folder.
std::expected<platform::FileHandle, SessionCursorError> lock_chains_folder(const SessionFiles& files) {
    auto folder = platform::reopen_folder(*files.folder);
    if (!folder) return std::unexpected(SessionCursorError::lock(files.chains_dir, folder.error()));
    if (auto locked = platform::lock_exclusive(folder->handle.get()); !locked) {
        if (directory_lock_unsupported(locked.error())) return platform::FileHandle();
        return std::unexpected(SessionCursorError::lock(files.chains_dir, locked.error()));
    }
    return std::move(folder->handle);
}

// What is held with the lock file: the chain file (its identity known), or the chains folder
// when the chain cannot be opened.
struct Undeletable {
    platform::FileHandle handle;
    std::optional<platform::FileIdentity> chain;
    bool made_chain = false;  // the chain file was made here: its folder entry is not durable yet
    bool writable = false;    // the chain file is open for appending too
};

// The lock that a clean-up script deleting lock files cannot take away, held with the lock
// file's: the session's chain file (only ever appended to or cut in place). A writer whose
// lock file was deleted while it held it still holds this one, and the next writer, which
// made a new lock file, waits for it. A chain not begun yet is made here, empty, so that
// every writer of the session, its first included, has it to lock: only its making takes
// the chains folder's lock, for as long as that takes, and no call waits for another
// session's beyond it. Two first writers both find the one file made and take its lock one
// after the other.
//
// A chain that cannot be opened (something planted in its place) is left for its reader to
// refuse; the folder's lock is held meanwhile and keeps such a session's writers apart. So
// a chain is made, and a writer that made the lock file follows an existing chain, only
// once the folder's lock was had: a writer holding the folder is waited for, once.
std::expected<Undeletable, SessionCursorError> lock_undeletable(const SessionFiles& files, bool made_lock_file) {
    const std::string chain = files.chain_path();
    const std::string name = files.chain_name();
    bool waited_for_folder = false;
    for (;;) {
        // Opened for appending as well, never truncated: the session's writers read and append
        // through this very descriptor while they hold the lock.
        auto opened = platform::open_lockable_at(*files.folder, name, /*create=*/false, O_APPEND);
        if (!opened) {
            const bool missing = opened.error().not_found();
            auto folder = lock_chains_folder(files);
            if (!folder) return std::unexpected(std::move(folder.error()));
            waited_for_folder = true;
            if (!missing) return Undeletable{std::move(*folder)};
            opened = platform::open_lockable_at(*files.folder, name, /*create=*/true, O_APPEND, 0666);
            // Planted meanwhile, or a folder that takes no new file: held as above.
            if (!opened) return Undeletable{std::move(*folder)};
            if (opened->created) platform::fault::crash_point("chain-file-created");
        }  // the folder's lock, if taken, goes here: the chain exists for every writer now
        const int fd = opened->file.get();
        if (auto locked = platform::lock_exclusive(fd); !locked)
            return std::unexpected(SessionCursorError::lock(chain, locked.error()));
        auto same = platform::is_file_in_folder(fd, *files.folder, name);
        if (!same) return std::unexpected(SessionCursorError::lock(chain, same.error()));
        if (!*same) continue;
        auto identity = platform::identity_of(fd);
        if (!identity) return std::unexpected(SessionCursorError::lock(chain, identity.error()));
        if (made_lock_file && !waited_for_folder) {
            auto folder = lock_chains_folder(files);  // released as it goes out of scope
            if (!folder) return std::unexpected(std::move(folder.error()));
        }
        return Undeletable{std::move(opened->file), *identity, opened->created, opened->writable};
    }
}

}  // namespace

std::expected<SessionLock, SessionCursorError> SessionLock::acquire(const SessionFiles& files) {
    std::string path = files.lock_path();
    for (;;) {
        // Opened for reading and writing, though it is only ever locked, so that a flock taken
        // as a record lock (an NFS client's) can be exclusive; since nothing is written to it,
        // a second name for it (a backup made with `cp -al`) changes nothing and is not
        // refused.
        auto opened = platform::open_lockable_at(*files.folder, files.lock_name(), /*create=*/true, 0, 0666);
        if (!opened) return std::unexpected(SessionCursorError::lock(path, opened.error()));
        if (auto locked = platform::lock_exclusive(opened->file.get()); !locked)
            return std::unexpected(SessionCursorError::lock(path, locked.error()));
        // A lock file removed (or replaced) while this call opened it or waited for it is
        // one the next writer never sees: it opens the file now at the path. Take the lock
        // there (closing this file lets its lock go).
        auto same = platform::is_file_in_folder(opened->file.get(), *files.folder, files.lock_name());
        if (!same) return std::unexpected(SessionCursorError::lock(path, same.error()));
        if (!*same) continue;
        platform::fault::seam("session-lock-file-locked", path);
        auto undeletable = lock_undeletable(files, opened->created);
        if (!undeletable) return std::unexpected(std::move(undeletable.error()));
        // One sync makes both new entries durable, before anything is written to either
        // file's session.
        if (opened->created || undeletable->made_chain) {
            if (auto synced = platform::sync_folder(*files.folder); !synced) {
                const std::string& at = opened->created ? path : files.chain_path();
                return std::unexpected(SessionCursorError::lock(at, synced.error()));
            }
        }
        SessionLock lock(std::move(path), std::move(opened->file), std::move(undeletable->handle),
                         undeletable->chain, undeletable->writable);
        platform::fault::seam("session-locked", lock.path());
        return lock;
    }
}

void SessionLock::release() {
    if (!file_.is_open()) return;
    if (auto released = platform::unlock(file_.get()); !released) {
        platform::write_standard_error("ozra: failed to explicitly release session append lock at " +
                                       platform::display_path(path_) + ": " + released.error().display() + "\n");
    }
    file_.close();
    // The chain's descriptor may still be lent (it closes when the last holder drops it): its
    // lock goes now all the same.
    if (chain_ && undeletable_) (void)platform::unlock(undeletable_->get());
    undeletable_.reset();
}

void SessionLock::lend_chain(SessionFiles& files) const {
    files.locked_chain = chain_;
    files.locked_chain_file = chain_ ? undeletable_ : nullptr;
    files.locked_chain_writable = chain_ && chain_writable_;
}

std::expected<OpenedSession, SessionCursorError> open_session(const std::string& chains_dir,
                                                              std::string_view session_key) {
    auto files = cursor_path(chains_dir, session_key);
    if (!files) return std::unexpected(std::move(files.error()));
    auto lock = SessionLock::acquire(*files);
    if (!lock) return std::unexpected(std::move(lock.error()));
    lock->lend_chain(*files);
    auto cursor = load_settled_cursor(*files);
    if (!cursor) return std::unexpected(std::move(cursor.error()));  // the lock goes with `lock`
    return OpenedSession{std::move(*files), std::move(*lock), std::move(*cursor)};
}

}  // namespace ozra::pipeline
