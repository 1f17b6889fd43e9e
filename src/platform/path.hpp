#pragma once
// Paths are byte strings as the caller gave them; nothing is normalised. A path holding a
// NUL byte cannot be handed to the system and is refused by every file operation.
#include <string>
#include <string_view>

namespace ozra::platform {

// `base` followed by `name`, with one "/" between them unless `base` is empty or already
// ends with one.
std::string join_path(std::string_view base, std::string_view name);

// The path without its last component ("a/b/" -> "a", "/a" -> "/", "a" -> ""); used to
// walk up while creating directories.
std::string parent_path(std::string_view path);

// The path as text for messages: invalid UTF-8 replaced by U+FFFD.
std::string display_path(std::string_view path);

}  // namespace ozra::platform
