#include "platform/file_handle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/bytes.hpp"
#include "platform/fault_points.hpp"
#include "platform/path.hpp"

namespace ozra::platform {
namespace {

OsError last_error() { return OsError::from_errno(errno); }

// Why opening a file meant to be regular failed. The failures that something other than a
// regular file causes (a final link refused, a FIFO without a reader, a directory opened
// for writing, a socket, an exclusive create on a link) are told by what stands there.
OsError open_failure(int dir, const char* name, const std::string& path, int error, FinalLink link) {
    switch (error) {
        case ELOOP:
        case ENXIO:
        case EISDIR:
        case EEXIST:
        case EOPNOTSUPP:
            break;
        default:
            return OsError::from_errno(error);
    }
    struct stat st {};
    const int looked = ::fstatat(dir, name, &st, link == FinalLink::Follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (looked != 0 || S_ISREG(st.st_mode)) return OsError::from_errno(error);
    return not_a_regular_file(path, st.st_mode);
}

// How many names a file opened for writing may have: one, for a file to be changed (a
// second name may be a key or a file elsewhere), or any, for one opened only to be locked.
enum class Names : bool { One, Any };

// open_regular_file for `name` relative to the directory `dir` (AT_FDCWD: as a path is
// taken), `path` naming it in messages.
OsResult<OpenedRegularFile> open_regular_in(int dir, const char* name, const std::string& path, int flags, mode_t mode,
                                            FinalLink link, Names names = Names::One) {
    // Non-blocking, so that a FIFO opens at once (to be refused) instead of waiting for a
    // peer; never the controlling terminal.
    // A file opened to be changed is emptied only once it is known to be the one file it
    // seems (one link), never before; and only when it holds bytes. Emptying an empty file
    // (one this call created, say) cuts nothing, yet ext4 takes any truncation to zero for
    // a file being replaced and writes its new data to the device when it is closed: every
    // small file made, filled and soon removed (a bundle's staged files) would pay for it.
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    const bool truncate = writing && (flags & O_TRUNC) != 0;
    int open_flags = (flags & ~O_TRUNC) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (link == FinalLink::Refuse) open_flags |= O_NOFOLLOW;
    int fd = -1;
    for (;;) {
        fd = ::openat(dir, name, open_flags, mode);
        if (fd >= 0) break;
        if (errno != EINTR) return std::unexpected(open_failure(dir, name, path, errno, link));
    }
    OpenedRegularFile opened{FileHandle(fd)};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file(path, st.st_mode));
    // No name at all: it was removed after the open (a clean-up of lock files, say). That is
    // the file not being there, and a file to be changed that nobody can find again must not
    // take the change.
    if (writing && st.st_nlink == 0) return std::unexpected(OsError::removed_after_open());
    // A second name for the file (a hard link, which no open can refuse) may be a key or a
    // file outside the project: appending, cutting or emptying it here would change that.
    if (writing && names == Names::One && st.st_nlink != 1)
        return std::unexpected(hard_linked_file(path, st.st_nlink));
    if (truncate && st.st_size > 0) {
        if (auto emptied = truncate_file(fd, 0); !emptied) return std::unexpected(emptied.error());
        st.st_size = 0;
    }
    // O_NONBLOCK stays: reads and writes of a regular file never wait for a peer anyway.
    opened.size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
    opened.mode = static_cast<mode_t>(st.st_mode & 07777);
    opened.links = static_cast<std::uint64_t>(st.st_nlink);
    opened.identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return opened;
}

// open_file for a regular file, relative to `dir` as open_regular_in has it.
OsResult<FileHandle> open_file_in(int dir, const char* name, const std::string& path, int flags, mode_t mode,
                                  FinalLink link, Names names = Names::One) {
    auto opened = open_regular_in(dir, name, path, flags, mode, link, names);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::move(opened->file);
}

// open_or_create relative to `dir`.
OsResult<OpenedFile> open_or_create_in(int dir, const char* name, const std::string& path, int flags, mode_t mode,
                                       Names names = Names::One) {
    const int plain = flags & ~(O_CREAT | O_EXCL);
    for (;;) {
        auto existing = open_file_in(dir, name, path, plain, 0666, FinalLink::Refuse, names);
        if (existing) return OpenedFile{std::move(*existing), false};
        if (!existing.error().not_found()) return std::unexpected(existing.error());
        auto made = open_file_in(dir, name, path, plain | O_CREAT | O_EXCL, mode, FinalLink::Refuse, names);
        if (made) return OpenedFile{std::move(*made), true};
        // Created by someone else in between: open theirs; made and removed at once: make it anew.
        if (!made.error().already_exists() && !made.error().removed) return std::unexpected(made.error());
    }
}

// A name within a folder as the system takes it (refused when it holds a NUL byte or a
// separator: a folder's file is named by one component).
OsResult<const char*> name_in_folder(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return std::unexpected(OsError::from_text("not a file name within a folder: " + name));
    return system_path(name);
}

// EINVAL from a directory's sync: the file system cannot sync one, which counts as done.
OsResult<void> sync_directory_descriptor(int fd) {
    auto synced = sync_file(fd);
    if (!synced && synced.error().code != EINVAL) return synced;
    return {};
}

}  // namespace

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owner_(std::move(other.owner_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        owner_ = std::move(other.owner_);
    }
    return *this;
}

FileHandle FileHandle::sharing(std::shared_ptr<const FileHandle> owner) noexcept {
    FileHandle handle;
    if (!owner || !owner->is_open()) return handle;
    handle.fd_ = owner->get();
    handle.owner_ = std::move(owner);
    return handle;
}

void FileHandle::close() noexcept {
    if (fd_ >= 0 && !owner_) ::close(fd_);
    owner_.reset();
    fd_ = -1;
}

OsResult<const char*> system_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::unexpected(OsError::from_text("path contains a NUL byte"));
    return path.c_str();
}

OsResult<FileHandle> open_file(const std::string& path, int flags, mode_t mode, FinalLink link) {
    auto name = system_path(path);
    if (!name) return std::unexpected(name.error());
    if ((flags & O_DIRECTORY) == 0) return open_file_in(AT_FDCWD, *name, path, flags, mode, link);
    for (;;) {
        const int fd = ::open(*name, flags | O_CLOEXEC, mode);
        if (fd >= 0) return FileHandle(fd);
        if (errno == EINTR) continue;
        const int error = errno;
        // A folder opened without following a final link is refused for what stands there.
        struct stat st {};
        if ((flags & O_NOFOLLOW) != 0 && (error == ELOOP || error == ENOTDIR) && ::lstat(*name, &st) == 0 &&
            !S_ISDIR(st.st_mode))
            return std::unexpected(OsError::from_text(display_path(path) + " is " +
                                                      std::string(file_kind_name(st.st_mode)) + ", not a directory"));
        return std::unexpected(OsError::from_errno(error));
    }
}

OsResult<OpenedRegularFile> open_regular_file(const std::string& path, int flags, mode_t mode, FinalLink link) {
    auto name = system_path(path);
    if (!name) return std::unexpected(name.error());
    return open_regular_in(AT_FDCWD, *name, path, flags, mode, link);
}

OsResult<OpenedFile> open_or_create(const std::string& path, int flags, mode_t mode) {
    auto name = system_path(path);
    if (!name) return std::unexpected(name.error());
    return open_or_create_in(AT_FDCWD, *name, path, flags, mode);
}

OsResult<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    if (const int injected = fault::injected_error(fault::Op::Write)) return std::unexpected(OsError::from_errno(injected));
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return std::unexpected(OsError::from_text("failed to write whole buffer"));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

OsResult<void> write_all(int fd, std::string_view bytes) {
    return write_all(fd, as_bytes(bytes));
}

OsResult<void> sync_file(int fd) {
    if (const int injected = fault::injected_error(fault::Op::Sync)) return std::unexpected(OsError::from_errno(injected));
    for (;;) {
        if (::fsync(fd) == 0) return {};
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

OsResult<void> sync_parent_directory(const std::string& path) {
    const std::string parent = parent_path(path);
    auto dir = open_file(parent.empty() ? std::string(".") : parent, O_RDONLY | O_DIRECTORY);
    if (!dir) return std::unexpected(dir.error());
    return sync_directory_descriptor(dir->get());
}

OsResult<std::string> read_from(int fd, std::uint64_t offset, std::optional<std::uint64_t> length) {
    std::string out;
    if (!length) {
        auto measured = file_length(fd);
        if (!measured) return std::unexpected(measured.error());
        length = *measured;
    }
    if (*length > offset) out.reserve(static_cast<std::size_t>(*length - offset));
    char buffer[65536];
    auto at = static_cast<off_t>(offset);
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

OsResult<std::size_t> read_at(int fd, std::uint64_t offset, std::span<char> buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_error());
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

OsResult<std::optional<std::string>> read_exactly(int fd, std::uint64_t offset, std::uint64_t length) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    auto got = read_at(fd, offset, bytes);
    if (!got) return std::unexpected(got.error());
    if (*got != bytes.size()) return std::optional<std::string>();
    return bytes;
}

OsResult<std::uint64_t> file_length(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(st.st_size);
}

OsResult<void> truncate_file(int fd, std::uint64_t length) {
    if (const int injected = fault::injected_error(fault::Op::Truncate)) return std::unexpected(OsError::from_errno(injected));
    for (;;) {
        if (::ftruncate(fd, static_cast<off_t>(length)) == 0) return {};
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

OsResult<void> lock_exclusive(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX) == 0) return {};
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

bool try_lock_exclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

OsResult<void> lock_shared(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_SH) == 0) return {};
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

OsResult<void> unlock(int fd) {
    if (const int injected = fault::injected_error(fault::Op::Unlock)) return std::unexpected(OsError::from_errno(injected));
    if (::flock(fd, LOCK_UN) == 0) return {};
    return std::unexpected(last_error());
}

OsResult<void> rename_file(const std::string& from, const std::string& to) {
    auto source = system_path(from);
    if (!source) return std::unexpected(source.error());
    auto target = system_path(to);
    if (!target) return std::unexpected(target.error());
    if (const int injected = fault::injected_error(fault::Op::Rename)) return std::unexpected(OsError::from_errno(injected));
    if (::rename(*source, *target) != 0) return std::unexpected(last_error());
    return {};
}

OsResult<void> remove_file(const std::string& path) {
    auto name = system_path(path);
    if (!name) return std::unexpected(name.error());
    if (::unlink(*name) != 0) return std::unexpected(last_error());
    return {};
}

std::string Folder::path_of(std::string_view name) const { return join_path(path, name); }

OsResult<Folder> open_own_folder(const std::string& path) {
    auto opened = open_file(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!opened) return std::unexpected(std::move(opened.error()));
    fault::seam("folder-opened", path);
    return Folder{std::move(*opened), path};
}

OsResult<Folder> reopen_folder(const Folder& folder) {
    for (;;) {
        const int fd = ::openat(folder.handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) return Folder{FileHandle(fd), folder.path};
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

OsResult<OpenedRegularFile> open_regular_file_at(const Folder& folder, const std::string& name, int flags,
                                                 mode_t mode) {
    auto system_name = name_in_folder(name);
    if (!system_name) return std::unexpected(system_name.error());
    return open_regular_in(folder.handle.get(), *system_name, folder.path_of(name), flags, mode, FinalLink::Refuse);
}

OsResult<FileHandle> open_file_at(const Folder& folder, const std::string& name, int flags, mode_t mode) {
    auto opened = open_regular_file_at(folder, name, flags, mode);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::move(opened->file);
}

OsResult<OpenedFile> open_or_create_at(const Folder& folder, const std::string& name, int flags, mode_t mode) {
    auto system_name = name_in_folder(name);
    if (!system_name) return std::unexpected(system_name.error());
    return open_or_create_in(folder.handle.get(), *system_name, folder.path_of(name), flags, mode);
}

OsResult<LockableFile> open_lockable_at(const Folder& folder, const std::string& name, bool create, int flags,
                                        mode_t mode) {
    auto system_name = name_in_folder(name);
    if (!system_name) return std::unexpected(system_name.error());
    const int dir = folder.handle.get();
    const std::string path = folder.path_of(name);
    const auto open = [&](int access) -> OsResult<OpenedFile> {
        if (create) return open_or_create_in(dir, *system_name, path, access | flags, mode, Names::Any);
        auto opened = open_file_in(dir, *system_name, path, access | flags, mode, FinalLink::Refuse, Names::Any);
        if (!opened) return std::unexpected(std::move(opened.error()));
        return OpenedFile{std::move(*opened), false};
    };
    auto writing = open(O_RDWR);
    if (writing) return LockableFile{std::move(writing->file), writing->created, true};
    if (!writing.error().write_refused()) return std::unexpected(std::move(writing.error()));
    auto reading = open(O_RDONLY);
    if (!reading) return std::unexpected(std::move(reading.error()));
    return LockableFile{std::move(reading->file), reading->created, false};
}

OsResult<mode_t> stat_at(const Folder& folder, const std::string& name) {
    auto system_name = name_in_folder(name);
    if (!system_name) return std::unexpected(system_name.error());
    struct stat st {};
    if (::fstatat(folder.handle.get(), *system_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
    return st.st_mode;
}

OsResult<FileHandle> create_fresh_at(const Folder& folder, const std::string& name, mode_t mode) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    // Nothing stands there as a rule: the name is tried first, and only what is found in the
    // way is unlinked.
    auto file = open_file_at(folder, name, kFlags, mode);
    if (file) return file;
    if (auto removed = remove_at(folder, name); !removed && !removed.error().not_found())
        return std::unexpected(removed.error());
    return open_file_at(folder, name, kFlags, mode);
}

OsResult<std::optional<RegularFileLook>> look_up_regular_at(const Folder& folder, const std::string& name) {
    auto system_name = name_in_folder(name);
    if (!system_name) return std::unexpected(system_name.error());
    if (const int injected = fault::injected_error(fault::Op::Stat)) return std::unexpected(OsError::from_errno(injected));
    struct stat st {};
    if (::fstatat(folder.handle.get(), *system_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode)) return std::optional<RegularFileLook>();
    const std::uint64_t changed = st.st_ctim.tv_sec < 0 ? 0
                                                        : static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u +
                                                              static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
    return RegularFileLook{static_cast<std::uint64_t>(st.st_size), changed};
}

OsResult<std::vector<std::string>> folder_names(const Folder& folder, std::string_view ending) {
    // A listing of its own: readdir moves the open description's position.
    auto listed = reopen_folder(folder);
    if (!listed) return std::unexpected(listed.error());
    DIR* listing = ::fdopendir(listed->handle.get());
    if (listing == nullptr) return std::unexpected(last_error());
    (void)listed->handle.release();  // closedir closes it
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && name.ends_with(ending)) names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(listing);
    if (error != 0) return std::unexpected(OsError::from_errno(error));
    return names;
}

OsResult<void> rename_at(const Folder& folder, const std::string& from, const std::string& to) {
    auto source = name_in_folder(from);
    if (!source) return std::unexpected(source.error());
    auto target = name_in_folder(to);
    if (!target) return std::unexpected(target.error());
    if (const int injected = fault::injected_error(fault::Op::Rename)) return std::unexpected(OsError::from_errno(injected));
    if (::renameat(folder.handle.get(), *source, folder.handle.get(), *target) != 0) return std::unexpected(last_error());
    return {};
}

OsResult<void> link_at(const Folder& folder, const std::string& from, const std::string& to) {
    auto source = name_in_folder(from);
    if (!source) return std::unexpected(source.error());
    auto target = name_in_folder(to);
    if (!target) return std::unexpected(target.error());
    if (::linkat(folder.handle.get(), *source, folder.handle.get(), *target, 0) != 0) return std::unexpected(last_error());
    return {};
}

OsResult<void> remove_at(const Folder& folder, const std::string& name) {
    auto system_name = name_in_folder(name);
    if (!system_name) return std::unexpected(system_name.error());
    if (::unlinkat(folder.handle.get(), *system_name, 0) != 0) return std::unexpected(last_error());
    return {};
}

OsResult<void> sync_folder(const Folder& folder) { return sync_directory_descriptor(folder.handle.get()); }

}  // namespace ozra::platform
