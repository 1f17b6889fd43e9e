#pragma once
// A JSON-lines file of the project (the audit log, the approval queue) opened for one
// locked step: read it, perhaps cut an unterminated tail left by a crashed append, append
// one durable line. The exclusive lock (flock on the file itself) is held until the
// handle is dropped, and it is always the lock of the file the path names: a file replaced
// or removed while a step waited for its lock is let go for the one there now, so that
// every process that locks the path locks the same file, and nothing is appended to a file
// that no name leads to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_handle.hpp"

namespace ozra::pipeline {

struct LockedLines {
    platform::FileHandle file;
    bool created = false;  // this step created the file
    // Set when the file could be opened for reading only: why it could not be opened for
    // writing, which is what a cut or an append then reports.
    std::optional<platform::OsError> not_writable;
    // Under the shared lock: no other process held a lock on the file when this one took
    // it (a hint for how much of the machine to use, never for what is safe).
    bool alone = false;
    platform::FileIdentity identity;  // which file it is
};

enum class LinesLock : bool { Exclusive, Shared };

// Opens and locks `path` for reading and appending (the lock exclusive, or shared for a
// step that only reads until it must change the file, and then takes the exclusive one).
// Once the lock is held, a file that the path no longer names is closed and the path opened
// and locked again. With `create`, a missing file is created (mode 0666 before the umask)
// and its directory synced so the new entry lasts; without it a missing file is the
// not-found error. A file that may be read but not written is opened for reading only:
// appending or cutting it then fails, saying so, and the shared lock stands in for the
// exclusive one (a file system that takes flock as a record lock takes an exclusive one only
// on a descriptor open for writing). The lock is held through this one descriptor: nothing
// else opens the file while it is held, since where the lock is a record lock of the
// process, closing any other descriptor of the file would let it go.
platform::OsResult<LockedLines> lock_lines_file(const std::string& path, bool create,
                                                LinesLock lock = LinesLock::Exclusive);

// Takes the exclusive lock on a file held under the shared one (or none); the shared one
// again on a file opened for reading only. flock converts a
// lock without atomicity: the file may have been replaced meanwhile. False when `path` no
// longer names the file: it is to be let go, and what was read from it read again from the
// one there now (lock_lines_file).
platform::OsResult<bool> lock_exclusively(const LockedLines& lines, const std::string& path);

// Cuts the file back to `length` and makes that durable. On a file opened for reading
// only: "cannot cut the unfinished last line: the file cannot be written (E)".
platform::OsResult<void> cut_lines_file(const LockedLines& lines, std::uint64_t length);

// Writes `bytes` at the end of the file in one piece and syncs them: only then do they
// count. On a file opened for reading only: "cannot append: the file cannot be written (E)".
platform::OsResult<void> append_durably(const LockedLines& lines, std::string_view bytes);

}  // namespace ozra::pipeline
