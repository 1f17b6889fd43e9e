#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/file_handle.hpp"
#include "platform/path.hpp"

namespace ozra::platform {
namespace {

OsError last_error() { return OsError::from_errno(errno); }

// One read, repeated when a signal interrupts it.
ssize_t read_some(int fd, std::uint8_t* out, std::size_t length) {
    for (;;) {
        const ssize_t n = ::read(fd, out, length);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool is_directory(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The refusal of an entry that stands where a directory is wanted (mkdir said EEXIST).
OsError not_a_directory(const std::string& path, int error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return OsError::from_errno(error);
    std::string kind(file_kind_name(st.st_mode));
    struct stat target {};
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) != 0) {
        kind = "a symbolic link whose target is missing";
    } else if (S_ISLNK(st.st_mode)) {
        kind = "a symbolic link to " + std::string(file_kind_name(target.st_mode));
    }
    return OsError::from_text(display_path(path) + " is " + kind + ", not a directory");
}

}  // namespace

std::string_view file_kind_name(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "a regular file";
        case S_IFLNK:
            return "a symbolic link";
        case S_IFDIR:
            return "a directory";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        default:
            return "a file of unknown type";
    }
}

OsError not_a_regular_file(const std::string& path, mode_t mode) {
    return OsError::from_text(display_path(path) + " is " + std::string(file_kind_name(mode)) +
                              ", not a regular file");
}

OsError hard_linked_file(const std::string& path, std::uint64_t links) {
    return OsError::from_text(display_path(path) + " has " + std::to_string(links) + " hard links, not one");
}

OsResult<ReadExtent> read_file_prefix(const std::string& path, std::span<std::uint8_t> buffer, FinalLink link) {
    auto opened = open_regular_file(path, O_RDONLY, 0, link);
    if (!opened) return std::unexpected(opened.error());
    const FileHandle& fd = opened->file;

    ReadExtent extent;
    extent.identity = opened->identity;
    while (extent.read < buffer.size()) {
        const ssize_t n = read_some(fd.get(), buffer.data() + extent.read, buffer.size() - extent.read);
        if (n < 0) return std::unexpected(last_error());
        if (n == 0) {
            extent.size = extent.read;
            return extent;
        }
        extent.read += static_cast<std::size_t>(n);
    }
    // The buffer is full: is there more?
    std::uint8_t probe = 0;
    const ssize_t n = read_some(fd.get(), &probe, 1);
    probe = 0;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) {
        extent.size = extent.read;
        return extent;
    }
    const auto seen = static_cast<std::uint64_t>(extent.read) + 1;
    extent.size = opened->size > seen ? opened->size : seen;
    return extent;
}

OsResult<mode_t> append_file(const std::string& path, std::string& out, std::uint64_t limit, FinalLink link) {
    auto opened = open_regular_file(path, O_RDONLY, 0, link);
    if (!opened) return std::unexpected(opened.error());
    const FileHandle& fd = opened->file;
    const std::uint64_t reported = opened->size;
    if (reported >= limit) return std::unexpected(OsError::from_errno(EFBIG));

    // One byte beyond the reported size, so that the end is seen without growing; the
    // space is not zeroed first, as every byte kept is read.
    const std::size_t start = out.size();
    std::size_t capacity = static_cast<std::size_t>(reported) + 1;
    std::size_t used = 0;
    OsError failure;
    for (bool more = true; more;) {
        out.resize_and_overwrite(start + capacity, [&](char* data, std::size_t) {
            auto* into = reinterpret_cast<std::uint8_t*>(data) + start;
            while (used < capacity) {
                const ssize_t n = read_some(fd.get(), into + used, capacity - used);
                if (n <= 0) {
                    if (n < 0) failure = last_error();
                    more = false;
                    break;
                }
                used += static_cast<std::size_t>(n);
                if (used >= limit) {
                    failure = OsError::from_errno(EFBIG);
                    more = false;
                    break;
                }
            }
            return start + used;
        });
        capacity *= 2;
    }
    if (failure.code != 0) {
        out.resize(start);
        return std::unexpected(std::move(failure));
    }
    return opened->mode;
}

OsResult<FileContents> read_file(const std::string& path, std::uint64_t limit) {
    FileContents contents;
    auto mode = append_file(path, contents.bytes, limit);
    if (!mode) return std::unexpected(std::move(mode.error()));
    contents.mode = *mode;
    return contents;
}

OsResult<void> write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    auto opened = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!opened) return std::unexpected(opened.error());
    if (auto written = write_all(opened->get(), bytes); !written) return written;
    // Some file systems report a failed write only when the file is closed.
    if (::close(opened->release()) != 0) return std::unexpected(last_error());
    return {};
}

OsResult<void> set_mode(const std::string& path, mode_t mode) {
    auto name = system_path(path);
    if (!name) return std::unexpected(name.error());
    if (::chmod(*name, mode) != 0) return std::unexpected(last_error());
    return {};
}

OsResult<mode_t> stat_path(const std::string& path) {
    auto name = system_path(path);
    if (!name) return std::unexpected(name.error());
    struct stat st {};
    if (::lstat(*name, &st) != 0) return std::unexpected(last_error());
    return st.st_mode;
}

OsResult<std::vector<std::string>> create_directories(const std::string& path) {
    auto name = system_path(path);
    if (!name) return std::unexpected(name.error());
    std::vector<std::string> created;
    // Most calls find the folder made already: one look answers them.
    if (is_directory(*name)) return created;
    // Walk up to the first directory that exists, then create downwards.
    std::vector<std::string> missing;
    std::string current = path;
    while (!current.empty()) {
        if (::mkdir(current.c_str(), 0777) == 0) {
            created.push_back(current);
            break;
        }
        const int err = errno;
        if (err == EEXIST && is_directory(current.c_str())) break;
        if (err == EEXIST) return std::unexpected(not_a_directory(current, err));
        if (err != ENOENT) return std::unexpected(OsError::from_errno(err));
        std::string up = parent_path(current);
        if (up == current) return std::unexpected(OsError::from_errno(err));
        missing.push_back(std::move(current));
        current = std::move(up);
    }
    while (!missing.empty()) {
        const std::string dir = std::move(missing.back());
        missing.pop_back();
        if (::mkdir(dir.c_str(), 0777) == 0) {
            created.push_back(dir);
            continue;
        }
        const int err = errno;  // before is_directory can change it
        if (err != EEXIST) return std::unexpected(OsError::from_errno(err));
        if (!is_directory(dir.c_str())) return std::unexpected(not_a_directory(dir, err));
    }
    return created;
}

OsResult<void> check_own_directory(const std::string& path) {
    auto own = open_own_folder(path);
    if (!own) return std::unexpected(std::move(own.error()));
    return {};
}

OsResult<std::vector<std::string>> create_own_directory(const std::string& path) {
    auto created = create_directories(path);
    if (!created) return created;
    if (auto own = check_own_directory(path); !own) return std::unexpected(std::move(own.error()));
    return created;
}

OsResult<void> sync_directory(const std::string& path) {
    auto dir = open_file(path, O_RDONLY | O_DIRECTORY);
    if (!dir) return std::unexpected(dir.error());
    return sync_file(dir->get());
}

std::expected<void, PublishError> publish_new_file(const std::string& target, std::span<const std::uint8_t> bytes,
                                                   mode_t mode, const std::function<std::string()>& next_temp_path) {
    const auto failed = [](const std::string& path, OsError error) {
        return std::unexpected(PublishError{path, std::move(error)});
    };
    auto target_name = system_path(target);
    if (!target_name) return failed(target, target_name.error());

    // A name already taken belongs to somebody else (or to a run that died): never
    // touch it, take the next name instead.
    constexpr int kNameTries = 16;
    std::string temp;
    int raw_fd = -1;
    for (int attempt = 0; raw_fd < 0; ++attempt) {
        temp = next_temp_path();
        auto temp_name = system_path(temp);
        if (!temp_name) return failed(temp, temp_name.error());
        // Created with the final mode already, so the content is never readable by others.
        raw_fd = ::open(*temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (raw_fd < 0 && (errno != EEXIST || attempt + 1 == kNameTries)) return failed(temp, last_error());
    }
    FileHandle fd(raw_fd);
    const auto remove_temp = [&] { ::unlink(temp.c_str()); };

    if (auto written = write_all(fd.get(), bytes); !written) {
        fd.close();
        remove_temp();
        return failed(temp, written.error());
    }
    // The umask may have taken bits away at creation: set the mode exactly.
    if (::fchmod(fd.get(), mode) != 0) {
        const OsError error = last_error();
        fd.close();
        remove_temp();
        return failed(temp, error);
    }
    // The data reaches stable storage before the name does, so that a crash never leaves
    // an empty or partial file under the target name.
    if (auto synced = sync_file(fd.get()); !synced) {
        fd.close();
        remove_temp();
        return failed(temp, synced.error());
    }
    fd.close();
    const int linked = ::link(temp.c_str(), *target_name);
    const OsError link_error = linked == 0 ? OsError{} : last_error();
    remove_temp();
    if (linked != 0) return failed(target, link_error);

    // The new name itself must survive a crash too. File systems that cannot sync a
    // directory say so with EINVAL; the file is then as durable as they allow.
    if (auto synced = sync_parent_directory(target); !synced) return failed(parent_path(target), synced.error());
    return {};
}

}  // namespace ozra::platform
