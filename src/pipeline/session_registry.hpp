#pragma once
// The sessions the module has opened: "sessions.index" in the chains folder, one line per
// session, the BLAKE3 hex of its key that names its files. A call that locks a session adds
// its line, durably, before it makes the session's chain file, and when it is the first to
// lock a chain it found there (it made the lock file); the first line ever written starts
// the file with every chain the folder held then. A call that looks at every session of the
// project (project_operator_keys.hpp) reads it instead of listing the folder, which in a
// project of many sessions costs far more than the call's own work. A line may stand more
// than once, and for a session whose files are gone; it is only ever appended to. Without
// the file (deleted, or a project from before it), that call lists the folder.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/session_files.hpp"
#include "platform/file_handle.hpp"
#include "platform/os_error.hpp"

namespace ozra::pipeline {

// "<chains folder>/sessions.index".
std::string session_registry_path(const SessionFiles& files);

// Whether `text` is a session key's BLAKE3 hex as it names the session's files: 64
// lowercase hexadecimal digits.
bool is_session_key_hex(std::string_view text);

// The session key hex of every chain file of the chains folder, in the order the system lists
// them: what the file starts with, and what a call reads when there is no file.
platform::OsResult<std::vector<std::string>> listed_sessions(const platform::Folder& chains);

// Adds the session's line, durably; the caller holds the chains folder's lock, so that the
// file is started once. A file with a second name is refused, as every file written here.
platform::OsResult<void> register_session(const SessionFiles& files);

// The sessions of the file: its bytes, and each session's hex within them, in the order
// written (a session whose lock file was made again stands there again).
struct RegisteredSessions {
    std::string bytes;
    std::vector<std::string_view> sessions;
};

// nullopt when there is no file or it cannot be read.
std::optional<RegisteredSessions> registered_sessions(const platform::Folder& chains);

}  // namespace ozra::pipeline
