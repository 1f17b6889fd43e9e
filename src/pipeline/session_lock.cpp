#include "pipeline/session_lock.hpp"

#include <fcntl.h>

#include <utility>

#include "platform/file_identity.hpp"
#include "platform/path.hpp"
#include "platform/standard_error.hpp"

namespace ozra::pipeline {

std::expected<SessionLock, SessionCursorError> SessionLock::acquire(const SessionFiles& files) {
    std::string path = files.lock_path();
    for (;;) {
        auto opened = platform::open_or_create(path, O_RDWR, 0666);
        if (!opened) return std::unexpected(SessionCursorError::lock(path, opened.error()));
        if (opened->created) {
            if (auto synced = platform::sync_parent_directory(path); !synced)
                return std::unexpected(SessionCursorError::lock(path, synced.error()));
        }
        if (auto locked = platform::lock_exclusive(opened->file.get()); !locked)
            return std::unexpected(SessionCursorError::lock(path, locked.error()));
        // A lock file removed (or replaced) while this call opened it or waited for it is
        // one the next writer never sees: it opens the file now at the path. Only the lock
        // on that file keeps writers apart, so take it there (closing this one lets it go).
        auto same = platform::is_file_at_path(opened->file.get(), path);
        if (!same) return std::unexpected(SessionCursorError::lock(path, same.error()));
        if (*same) return SessionLock(std::move(path), std::move(opened->file));
    }
}

void SessionLock::release() {
    if (!file_.is_open()) return;
    if (auto released = platform::unlock(file_.get()); !released) {
        platform::write_standard_error("ozra: failed to explicitly release session append lock at " +
                                       platform::display_path(path_) + ": " + released.error().display() + "\n");
    }
    file_.close();
}

std::expected<OpenedSession, SessionCursorError> open_session(const std::string& chains_dir,
                                                              std::string_view session_key) {
    auto files = cursor_path(chains_dir, session_key);
    if (!files) return std::unexpected(std::move(files.error()));
    auto lock = SessionLock::acquire(*files);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto cursor = load_settled_cursor(*files);
    if (!cursor) return std::unexpected(std::move(cursor.error()));  // the lock goes with `lock`
    return OpenedSession{std::move(*files), std::move(*lock), std::move(*cursor)};
}

}  // namespace ozra::pipeline
