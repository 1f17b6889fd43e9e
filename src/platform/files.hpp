#pragma once
// Small file-system operations over byte-string paths, each reporting the system's error
// as a value. A path holding a NUL byte is refused with an OsError, never truncated.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace ozra::platform {

template <class T>
using OsResult = std::expected<T, OsError>;

// What a file's type bits (st_mode) make it, as a message says it: "a regular file", "a
// symbolic link", "a directory", "a FIFO", "a socket", "a character device", "a block
// device", "a file of unknown type".
std::string_view file_kind_name(mode_t mode);

// The refusal of whatever stands at `path` in place of a regular file, numbered 0:
// "P is a symbolic link, not a regular file".
OsError not_a_regular_file(const std::string& path, mode_t mode);

// The refusal of a file to be changed that has other names besides `path`, numbered 0:
// "P has 2 hard links, not one".
OsError hard_linked_file(const std::string& path, std::uint64_t links);

// Which file an open descriptor names: the same device and inode is the same file,
// whatever path reached it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// How much of a file was read, how long the whole file is, and which file it was.
struct ReadExtent {
    std::size_t read = 0;    // bytes placed at the start of the buffer
    std::uint64_t size = 0;  // the file's full length
    FileIdentity identity;   // of the descriptor the bytes were read through
};

// What an open does with a symbolic link that is the path's last component.
enum class FinalLink : std::uint8_t {
    Refuse,  // the files a project keeps: never followed
    Follow,  // a path the caller named for exactly this file
};

// Reads the start of a regular file into `buffer` without ever taking more memory than
// the buffer; `size` is the file's length. Whatever is not a regular file is refused, as
// open_file has it (a final symbolic link too, unless `link` says Follow).
OsResult<ReadExtent> read_file_prefix(const std::string& path, std::span<std::uint8_t> buffer,
                                      FinalLink link = FinalLink::Refuse);

// A whole regular file with its permission bits. Like every read and write here, it
// refuses a final symbolic link and anything else that is not a regular file (open_file).
struct FileContents {
    std::string bytes;
    mode_t mode = 0;  // the permission bits, 07777 at most
};

// Reads a whole file. A file of `limit` bytes or more is refused with EFBIG, before it is
// read when its size says so, else as soon as the bytes read reach the limit.
OsResult<FileContents> read_file(const std::string& path, std::uint64_t limit = UINT64_MAX);

// read_file, appending the bytes to `out` (left as it was on failure); gives the
// permission bits.
OsResult<mode_t> append_file(const std::string& path, std::string& out, std::uint64_t limit = UINT64_MAX,
                             FinalLink link = FinalLink::Refuse);

// Creates `path` (mode 0666 less the umask) or empties the existing file, then writes
// `bytes`. The file is not synced.
OsResult<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes);

// Sets the permission bits of `path` (a final symbolic link followed: the bundle writer
// sets them on files it made).
OsResult<void> set_mode(const std::string& path, mode_t mode);

// Whether the system can report the metadata of the entry at `path`, a final symbolic
// link counting as an entry of its own (never followed, whether or not its target exists):
// the entry's st_mode (type and permission bits).
OsResult<mode_t> stat_path(const std::string& path);

// Creates `path` and every missing directory above it with mode 0777 less the umask.
// Existing directories are accepted (a symbolic link to one too). Gives the directories it
// created, deepest last. An entry in the way that is not a directory is refused with a text
// naming it and what it is ("P is a symbolic link whose target is missing, not a
// directory").
OsResult<std::vector<std::string>> create_directories(const std::string& path);

// Whether `path` is a directory of its own: a final symbolic link, even to a directory, is
// refused, never followed ("P is a symbolic link, not a directory"), so that nothing meant
// for a folder the module keeps its files in is read or written elsewhere.
OsResult<void> check_own_directory(const std::string& path);

// create_directories, then check_own_directory.
OsResult<std::vector<std::string>> create_own_directory(const std::string& path);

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
