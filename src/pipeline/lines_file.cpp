#include "pipeline/lines_file.hpp"

#include <fcntl.h>

#include <utility>

#include "platform/fault_points.hpp"
#include "platform/file_identity.hpp"

namespace ozra::pipeline {
namespace {

// What a change to a file that could be opened for reading only reports: the step, and
// why opening for writing failed ("Read-only file system (os error 30)").
std::unexpected<platform::OsError> read_only(std::string_view step, const platform::OsError& why) {
    return std::unexpected(platform::OsError::from_text(std::string(step) + ": the file cannot be written (" +
                                                        why.display() + ")"));
}

// Opens `path` as lock_lines_file has it, without taking the lock.
platform::OsResult<LockedLines> open_lines_file(const std::string& path, bool create) {
    constexpr int kFlags = O_RDWR | O_APPEND;
    LockedLines lines;
    if (create) {
        auto opened = platform::open_or_create(path, kFlags);
        if (!opened && opened.error().write_refused()) {
            auto reading = platform::open_file(path, O_RDONLY);
            if (!reading) return std::unexpected(opened.error());
            lines.file = std::move(*reading);
            lines.not_writable = std::move(opened.error());
        } else if (!opened) {
            return std::unexpected(opened.error());
        } else {
            lines.file = std::move(opened->file);
            lines.created = opened->created;
        }
    } else {
        auto opened = platform::open_file(path, kFlags);
        if (!opened && opened.error().write_refused()) {
            lines.not_writable = std::move(opened.error());
            opened = platform::open_file(path, O_RDONLY);
        }
        if (!opened) return std::unexpected(opened.error());
        lines.file = std::move(*opened);
    }
    if (lines.created) {
        if (auto synced = platform::sync_parent_directory(path); !synced) return std::unexpected(synced.error());
    }
    auto identity = platform::identity_of(lines.file.get());
    if (!identity) return std::unexpected(identity.error());
    lines.identity = *identity;
    return lines;
}

// The lock a step that may change the file takes: the exclusive one. On a file opened for
// reading only, which that step can only refuse to change ("the file cannot be written"),
// the shared one: it keeps appenders out of what the step reads all the same, and a file
// system that takes flock as a record lock (an NFS client) takes an exclusive lock only on
// a descriptor open for writing.
platform::OsResult<void> lock_for_change(const LockedLines& lines) {
    if (lines.not_writable) return platform::lock_shared(lines.file.get());
    return platform::lock_exclusive(lines.file.get());
}

// Whether the file locked is still the one `path` names. A file replaced while a call
// opened it or waited for its lock (a repair writes the file anew and moves it over the
// old one, a copy is moved over a file with a second name) or removed meanwhile is one
// that nobody opening the path sees any more: a line appended to it would be lost, and
// what was read from it is no longer what the path holds.
platform::OsResult<bool> still_at_path(const LockedLines& lines, const std::string& path) {
    return platform::is_file_at(lines.file.get(), path);
}

}  // namespace

platform::OsResult<LockedLines> lock_lines_file(const std::string& path, bool create, LinesLock lock) {
    for (;;) {
        auto lines = open_lines_file(path, create);
        if (!lines) return lines;
        platform::fault::seam("lines-file-opened", path);
        if (lock == LinesLock::Shared) {
            // Tried exclusively first, without waiting: whether anyone else is at the file. A
            // failed try must come before the shared lock, as it would drop that one.
            lines->alone = platform::try_lock_exclusive(lines->file.get());
            if (auto locked = platform::lock_shared(lines->file.get()); !locked) return std::unexpected(locked.error());
        } else if (auto locked = lock_for_change(*lines); !locked) {
            return std::unexpected(locked.error());
        }
        auto same = still_at_path(*lines, path);
        if (!same) return std::unexpected(same.error());
        if (*same) return lines;
        // Closing the file lets its lock go; the path is opened again.
    }
}

platform::OsResult<bool> lock_exclusively(const LockedLines& lines, const std::string& path) {
    platform::fault::seam("lines-file-converting", path);
    if (auto locked = lock_for_change(lines); !locked) return std::unexpected(locked.error());
    return still_at_path(lines, path);
}

platform::OsResult<void> cut_lines_file(const LockedLines& lines, std::uint64_t length) {
    if (lines.not_writable) return read_only("cannot cut the unfinished last line", *lines.not_writable);
    if (auto cut = platform::truncate_file(lines.file.get(), length); !cut) return cut;
    return platform::sync_file(lines.file.get());
}

platform::OsResult<void> append_durably(const LockedLines& lines, std::string_view bytes) {
    if (lines.not_writable) return read_only("cannot append", *lines.not_writable);
    if (auto written = platform::write_all(lines.file.get(), bytes); !written) return written;
    return platform::sync_file(lines.file.get());
}

}  // namespace ozra::pipeline
