/*
 * Tells whether an open descriptor is still the file a name points at, by comparing the device and
 * inode of fstat on the descriptor with those of fstatat on the name. is_file_in_folder and
 * is_file_at convert the name with system_path, then share is_file_named, differing only in the
 * directory the name is resolved from.
 */
#include "platform/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_handle.hpp"

namespace ozra::platform {

namespace {

FileIdentity identity(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

OsResult<bool> is_file_named(int fd, int dir, const char* name) {
    auto opened = identity_of(fd);
    if (!opened) return std::unexpected(opened.error());
    struct stat named {};
    if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        // ENOTDIR means a directory on the way was replaced; like ENOENT, nothing of that name
        // stands there, so the answer is false.
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return std::unexpected(OsError::from_errno(errno));
    }
    return *opened == identity(named);
}

}  // namespace

OsResult<FileIdentity> identity_of(int fd) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return std::unexpected(OsError::from_errno(errno));
    return identity(opened);
}

OsResult<std::uint64_t> links_of(int fd) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return std::unexpected(OsError::from_errno(errno));
    return static_cast<std::uint64_t>(opened.st_nlink);
}

OsResult<bool> is_file_in_folder(int fd, const Folder& folder, const std::string& name) {
    auto system_name = system_path(name);
    if (!system_name) return std::unexpected(system_name.error());
    return is_file_named(fd, folder.handle.get(), *system_name);
}

OsResult<bool> is_file_at(int fd, const std::string& path) {
    auto system_name = system_path(path);
    if (!system_name) return std::unexpected(system_name.error());
    // AT_FDCWD makes a relative path start at the working directory.
    return is_file_named(fd, AT_FDCWD, *system_name);
}

}  // namespace ozra::platform
