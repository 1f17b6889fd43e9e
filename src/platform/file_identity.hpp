#pragma once
// Whether an open file is still the one its path names. A lock taken on a file through its
// path protects nothing once the path names another file: whoever opens the path next
// locks that one.
#include <string>

#include "platform/file_handle.hpp"

namespace ozra::platform {

// Which file an open descriptor is.
OsResult<FileIdentity> identity_of(int fd);

// How many names (hard links) the file of an open descriptor has.
OsResult<std::uint64_t> links_of(int fd);

// Whether the open descriptor and the entry named `name` within `folder` (a final symbolic
// link not followed) are the same file: the same device and inode. No entry of that name
// (the file was removed) answers false; any other failure to look is the system's error.
OsResult<bool> is_file_in_folder(int fd, const Folder& folder, const std::string& name);

// The same for the entry `path` names (a final symbolic link not followed).
OsResult<bool> is_file_at(int fd, const std::string& path);

}  // namespace ozra::platform
