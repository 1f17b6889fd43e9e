#pragma once
// Small file-system operations over byte-string paths, each reporting the system's error
// as a value. A path holding a NUL byte is refused with an OsError, never truncated.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace ozra::platform {

template <class T>
using OsResult = std::expected<T, OsError>;

// How much of a file was read and how long the whole file is.
struct ReadExtent {
    std::size_t read = 0;    // bytes placed at the start of the buffer
    std::uint64_t size = 0;  // the file's full length
};

// Reads the start of a file into `buffer` without ever taking more memory than the
// buffer. For a regular file longer than the buffer, `size` is its length; any other
// kind of file (a pipe, a device) that holds more than the buffer is refused with EFBIG.
OsResult<ReadExtent> read_file_prefix(const std::string& path, std::span<std::uint8_t> buffer);

// A whole file with its permission bits (symbolic links followed).
struct FileContents {
    std::string bytes;
    mode_t mode = 0;  // the permission bits, 07777 at most
};

// Reads a whole file. A file of `limit` bytes or more is refused with EFBIG, before it is
// read when its size says so, else as soon as the bytes read reach the limit.
OsResult<FileContents> read_file(const std::string& path, std::uint64_t limit = UINT64_MAX);

// read_file, appending the bytes to `out` (left as it was on failure); gives the
// permission bits.
OsResult<mode_t> append_file(const std::string& path, std::string& out, std::uint64_t limit = UINT64_MAX);

// Creates `path` (mode 0666 less the umask) or empties the existing file, then writes
// `bytes`. The file is not synced.
OsResult<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes);

// Sets the permission bits of `path` (symbolic links followed).
OsResult<void> set_mode(const std::string& path, mode_t mode);

// Whether the system can report the path's metadata (symbolic links followed).
OsResult<void> stat_path(const std::string& path);

// Creates `path` and every missing directory above it with mode 0777 less the umask.
// Existing directories are accepted. Gives the directories it created, deepest last.
OsResult<std::vector<std::string>> create_directories(const std::string& path);

// Flushes a directory's entries to stable storage.
OsResult<void> sync_directory(const std::string& path);

// Where and why publishing a file failed.
struct PublishError {
    std::string path;  // the temporary file, or the target for a failed link
    OsError error;     // EEXIST at the target: the target exists and was left alone
};

// Writes `bytes` to a new file at `target` without ever replacing an existing file and
// without a reader ever seeing it partly written: the bytes go to a temporary file
// created exclusively with `mode` (named by `next_temp_path`; a name already taken is
// skipped for the next one, a few times, and never touched), are synced, the file is
// hard-linked to `target`, the temporary name is removed and the target's directory is
// synced. A failure after the temporary file was created removes it.
std::expected<void, PublishError> publish_new_file(const std::string& target, std::span<const std::uint8_t> bytes,
                                                   mode_t mode, const std::function<std::string()>& next_temp_path);

}  // namespace ozra::platform
