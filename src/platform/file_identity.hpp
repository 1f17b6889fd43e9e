#pragma once
// Whether an open file is still the one its path names. A lock taken on a file through its
// path protects nothing once the path names another file: whoever opens the path next
// locks that one.
#include <string>

#include "platform/file_handle.hpp"

namespace ozra::platform {

// Whether the open descriptor and the entry at `path` (a final symbolic link not followed)
// are the same file: the same device and inode. No entry at the path (the file was
// removed, or a folder above it) answers false; any other failure to look is the system's
// error.
OsResult<bool> is_file_at_path(int fd, const std::string& path);

// is_file_at_path for the file named `name` within `folder`.
OsResult<bool> is_file_in_folder(int fd, const Folder& folder, const std::string& name);

}  // namespace ozra::platform
