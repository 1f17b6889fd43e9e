#include "platform/named_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/fault_points.hpp"
#include "platform/path.hpp"

namespace ozra::platform {
namespace {

OsError refused(const std::string& name, mode_t mode) {
    return OsError::from_text(name + " is " + std::string(file_kind_name(mode)) + ", not a regular file or a pipe");
}

OsResult<struct stat> status(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(OsError::from_errno(errno));
    return st;
}

OsResult<FileHandle> open_reading(const char* path, int flags) {
    for (;;) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
        if (fd >= 0) return FileHandle(fd);
        if (errno != EINTR) return std::unexpected(OsError::from_errno(errno));
    }
}

}  // namespace

OsResult<FileHandle> open_named_input(const std::string& path) {
    auto name = system_path(path);
    if (!name) return std::unexpected(name.error());
    // A FIFO is opened the way a reader opens one, waiting for a writer, so that its end is
    // the writer's; anything else without waiting, so that whatever is there is looked at
    // before anything could wait on it (a terminal). What was opened is looked at again.
    struct stat named {};
    const bool fifo = ::stat(*name, &named) == 0 && S_ISFIFO(named.st_mode);
    auto opened = open_reading(*name, fifo ? 0 : O_NONBLOCK);
    if (!opened) return opened;
    const auto seen = status(opened->get());
    if (!seen) return std::unexpected(seen.error());
    if (S_ISREG(seen->st_mode) || (fifo && S_ISFIFO(seen->st_mode))) return opened;
    if (S_ISFIFO(seen->st_mode)) return std::unexpected(OsError::from_text(display_path(path) + " changed while it was opened"));
    return std::unexpected(refused(display_path(path), seen->st_mode));
}

OsResult<void> check_named_input(int fd, const std::string& name) {
    const auto seen = status(fd);
    if (!seen) return std::unexpected(seen.error());
    if (!S_ISREG(seen->st_mode) && !S_ISFIFO(seen->st_mode) && !S_ISSOCK(seen->st_mode)) {
        return std::unexpected(refused(name, seen->st_mode));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        return std::unexpected(OsError::from_errno(errno));
    }
    return {};
}

OsResult<std::size_t> read_next(int fd, std::span<char> buffer) {
    if (const int injected = fault::injected_error(fault::Op::Read)) return std::unexpected(OsError::from_errno(injected));
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(OsError::from_errno(errno));
    }
}

}  // namespace ozra::platform
