#include "platform/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_handle.hpp"

namespace ozra::platform {

namespace {

OsResult<bool> is_file_named(int fd, int dir, const char* name) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return std::unexpected(OsError::from_errno(errno));
    struct stat named {};
    if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return std::unexpected(OsError::from_errno(errno));
    }
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

OsResult<FileIdentity> identity_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(OsError::from_errno(errno));
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

OsResult<bool> is_file_in_folder(int fd, const Folder& folder, const std::string& name) {
    auto system_name = system_path(name);
    if (!system_name) return std::unexpected(system_name.error());
    return is_file_named(fd, folder.handle.get(), *system_name);
}

}  // namespace ozra::platform
