#pragma once
// An open file descriptor and the few operations the durable files are built from: open
// (telling whether the call created the file), write in full, the full durable sync,
// read from an offset, truncate, the whole-file advisory lock, rename and remove. Every
// failure is an OsError value; a path holding a NUL byte is refused, never truncated.
//
// Every file opened here (anything but a directory) must be a regular file: a project's
// files can be planted by whoever shaped the checkout, and a symbolic link, a FIFO or a
// device in their place would make a read hang or never end, or a write land elsewhere.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.hpp"

namespace ozra::platform {

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) noexcept : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    // A handle to the descriptor `owner` holds, which stays open while either holds it; closing
    // this one leaves it open. For a file held locked: where the system takes flock as a record
    // lock of the process (an NFS client), closing any descriptor of the file lets the lock go,
    // so its holder lends its own descriptor instead of anyone opening the file again.
    static FileHandle sharing(std::shared_ptr<const FileHandle> owner) noexcept;

    int get() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    void close() noexcept;
    // Gives up ownership: the caller closes the descriptor (to see close's own error). Never
    // for a handle that shares its descriptor.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
    std::shared_ptr<const FileHandle> owner_;  // when sharing: who closes the descriptor
};

// The path as the system takes it: refused when it holds a NUL byte.
OsResult<const char*> system_path(const std::string& path);

// open(2) with `flags` (O_CLOEXEC is added); `mode` applies when O_CREAT creates the file.
// With O_DIRECTORY the path must name a directory, as open(2) has it; with O_NOFOLLOW as
// well, a final symbolic link or other file there is refused by name ("P is a symbolic
// link, not a directory"). Anything else must be a regular file: a final symbolic link is
// refused unless `link` says Follow; a FIFO is opened without waiting for a peer, and it,
// a directory, a device or a socket is refused. A file opened for writing must also have
// exactly one link (O_TRUNC empties it only once that is known, and only when it holds
// bytes): a second name may be a key or a file elsewhere ("P has 2 hard links, not one").
// A refusal is an OsError with no number whose text names the path and what stands there
// ("P is a symbolic link, not a regular file"); nothing is read or written through it.
OsResult<FileHandle> open_file(const std::string& path, int flags, mode_t mode = 0666,
                               FinalLink link = FinalLink::Refuse);

// A regular file opened by open_file, with what the check after opening saw of it.
struct OpenedRegularFile {
    FileHandle file;
    std::uint64_t size = 0;  // its length when opened
    mode_t mode = 0;         // its permission bits, 07777 at most
    std::uint64_t links = 1;  // its number of names (hard links)
    FileIdentity identity;   // its device and inode
};

// open_file for a regular file (`flags` without O_DIRECTORY), giving its length and
// permission bits as well.
OsResult<OpenedRegularFile> open_regular_file(const std::string& path, int flags, mode_t mode = 0666,
                                              FinalLink link = FinalLink::Refuse);

struct OpenedFile {
    FileHandle file;
    bool created = false;  // this call made the file: its directory entry is not durable yet
};

// Opens `path` with `flags`, creating it with `mode` when it is missing, and says whether
// this call created it (a file another process creates in between is simply opened).
OsResult<OpenedFile> open_or_create(const std::string& path, int flags, mode_t mode = 0666);

// Writes every byte, continuing after short writes and interruptions.
OsResult<void> write_all(int fd, std::span<const std::uint8_t> bytes);
OsResult<void> write_all(int fd, std::string_view bytes);

// The platform's full durable sync, repeated while a signal interrupts it.
OsResult<void> sync_file(int fd);

// Syncs the directory that holds `path`, so that a created or renamed entry survives a
// crash. File systems that cannot sync a directory say so with EINVAL; that counts as done.
OsResult<void> sync_parent_directory(const std::string& path);

// Everything from `offset` to the end of the file; `length`, the file's length when the
// caller knows it already, only sizes the buffer (the read goes on to the end in any case).
OsResult<std::string> read_from(int fd, std::uint64_t offset, std::optional<std::uint64_t> length = std::nullopt);

// Reads into `buffer` from `offset`, filling it unless the file ends first; the bytes read
// (0 at the end of the file).
OsResult<std::size_t> read_at(int fd, std::uint64_t offset, std::span<char> buffer);

// Exactly `length` bytes from `offset`, and no more however far the file grows meanwhile;
// nullopt when it ends first.
OsResult<std::optional<std::string>> read_exactly(int fd, std::uint64_t offset, std::uint64_t length);

// The file's current length.
OsResult<std::uint64_t> file_length(int fd);

OsResult<void> truncate_file(int fd, std::uint64_t length);

// The exclusive advisory lock on the whole file (flock), waiting while another holder
// keeps it; the shared one, which many may hold at once; and the release. Taking one while
// holding the other converts it, not atomically: for a moment neither is held. A file
// system that takes flock as a whole-file record lock, as an NFS client does, takes the
// exclusive one only on a descriptor open for writing (the shared one on one open for
// reading), and lets either go when the process closes any descriptor of the file.
OsResult<void> lock_exclusive(int fd);
OsResult<void> lock_shared(int fd);
// The exclusive lock if nobody holds any lock on the file, without waiting. A failed try
// on a descriptor that holds a lock drops that lock.
bool try_lock_exclusive(int fd);
OsResult<void> unlock(int fd);

// rename(2): atomically replaces `to`.
OsResult<void> rename_file(const std::string& from, const std::string& to);

// unlink(2); never follows a symbolic link at `path`.
OsResult<void> remove_file(const std::string& path);

// A directory held open, with the path it was opened at. The files within it are reached
// through its descriptor, so that a directory swapped for a symbolic link once opened
// never leads them elsewhere: they stay in the directory that was opened. Messages name
// them by path, the folder's path joined with the file's name, as the by-path forms do.
struct Folder {
    FileHandle handle;
    std::string path;

    std::string path_of(std::string_view name) const;
};

// Opens the directory at `path` without following a final symbolic link: whatever else
// stands there is refused by name, as open_file has it ("P is a symbolic link, not a
// directory").
OsResult<Folder> open_own_folder(const std::string& path);

// The same directory opened anew (its own open file description, so that a whole-file
// lock taken on it is apart from any other descriptor's).
OsResult<Folder> reopen_folder(const Folder& folder);

// The forms of open_regular_file, open_file, open_or_create, stat_path, rename_file and
// remove_file for a file named within `folder` (one path component), with the same checks
// and refusals; a final symbolic link is never followed.
OsResult<OpenedRegularFile> open_regular_file_at(const Folder& folder, const std::string& name, int flags,
                                                 mode_t mode = 0666);
OsResult<FileHandle> open_file_at(const Folder& folder, const std::string& name, int flags, mode_t mode = 0666);
OsResult<OpenedFile> open_or_create_at(const Folder& folder, const std::string& name, int flags, mode_t mode = 0666);
OsResult<mode_t> stat_at(const Folder& folder, const std::string& name);

// A file opened only to be locked, within `folder` (created when missing with `create`,
// `mode` before the umask): for reading and writing, since a file system that takes flock as
// a record lock takes an exclusive one only on a descriptor open for writing; for reading
// alone where writing is refused (a read-only mount, a file without write permission), and
// `writable` says which. It is a regular file, as open_file has it, but a second name for it
// is no matter: a holder writes through it only once it has checked the file itself. `flags`
// may add O_APPEND, for such a holder.
struct LockableFile {
    FileHandle file;
    bool created = false;  // this call made the file: its directory entry is not durable yet
    bool writable = false;
};
OsResult<LockableFile> open_lockable_at(const Folder& folder, const std::string& name, bool create, int flags = 0,
                                        mode_t mode = 0666);

// Creates the file `name` in `folder` for writing (`mode` before the umask), exclusively and
// never through a link. For a name that is predictable (a temporary file beside the one it
// will replace), whatever stands there when the create fails (a stale file, or a link
// planted to make the writer truncate another file) is unlinked, and the create tried again.
OsResult<FileHandle> create_fresh_at(const Folder& folder, const std::string& name, mode_t mode = 0666);

// What looking a regular file up by its name tells: its length, and when its status last
// changed (st_ctim, in nanoseconds since the epoch; 0 before the epoch), which every write,
// cut, rename or new name of the file sets and no caller can set back.
struct RegularFileLook {
    std::uint64_t size = 0;
    std::uint64_t changed_ns = 0;
};

// The regular file named within `folder` as looked up, a final symbolic link never followed;
// nullopt when something else stands there (a symbolic link, a directory, ...).
OsResult<std::optional<RegularFileLook>> look_up_regular_at(const Folder& folder, const std::string& name);

// The names of the entries of `folder` that end with `ending` ("." and ".." left out), in
// the order the system lists them.
OsResult<std::vector<std::string>> folder_names(const Folder& folder, std::string_view ending = {});
OsResult<void> rename_at(const Folder& folder, const std::string& from, const std::string& to);
// link(2) within the folder: gives the file `from` the second name `to`, never replacing
// what stands there (EEXIST).
OsResult<void> link_at(const Folder& folder, const std::string& from, const std::string& to);
OsResult<void> remove_at(const Folder& folder, const std::string& name);

// Flushes the folder's entries to stable storage, as sync_parent_directory does for a
// path's folder (EINVAL counts as done).
OsResult<void> sync_folder(const Folder& folder);

}  // namespace ozra::platform
