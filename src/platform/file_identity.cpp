#include "platform/file_identity.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/file_handle.hpp"

namespace ozra::platform {

OsResult<bool> is_file_at_path(int fd, const std::string& path) {
    auto name = system_path(path);
    if (!name) return std::unexpected(name.error());
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return std::unexpected(OsError::from_errno(errno));
    struct stat named {};
    if (::lstat(*name, &named) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return std::unexpected(OsError::from_errno(errno));
    }
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace ozra::platform
