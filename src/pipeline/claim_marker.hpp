#pragma once
// The local exactly-once claim on firing a resumed action: a marker file in the claims
// folder, created with create-new semantics and synced (with its folder) before the
// `completed` link is written. Whoever creates it fires; a marker that exists without a
// `completed` link means a fire may have happened and is never repeated.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/file_handle.hpp"
#include "platform/os_error.hpp"

namespace ozra::pipeline {

// "<claims folder>/<BLAKE3 hex of (u64le length ‖ session id ‖ u64le length ‖ action-spec hash)>.claim".
std::string claim_marker_path(std::string_view claims_dir, std::string_view session_id,
                              std::string_view action_spec);

// That marker's name within the claims folder.
std::string claim_marker_name(std::string_view session_id, std::string_view action_spec);

// The marker's one line: {"session_id","action_hash" (the action-spec hash),"holder","fired_at","note"}
// compact, then "\n".
std::string claim_marker_line(std::string_view session_id, std::string_view action_spec, std::string_view holder,
                              std::string_view fired_at);

// "ozra-py@" + this process's id.
std::string claim_holder();

struct ClaimIoError {
    std::string path;
    platform::OsError error;

    // "claim store I/O failed at P: E"
    std::string text() const;
};

// Whether the marker `name` exists in the claims folder held open: true when a regular file
// stands there, false when the query says not found; anything else there (a symbolic link,
// never followed, a directory, a FIFO) and any other failure is an error. Errors name the
// marker by its path.
std::expected<bool, ClaimIoError> claim_marker_present(const platform::Folder& claims, const std::string& name);

enum class ClaimWrite : std::uint8_t { Claimed, AlreadyClaimed };

// Creates the marker exclusively (0666 before the umask), writes the line in one write,
// syncs it and then its folder, within the claims folder held open. A marker created but
// not fully written or synced stays.
std::expected<ClaimWrite, ClaimIoError> write_claim_marker(const platform::Folder& claims, const std::string& name,
                                                           std::string_view line);

}  // namespace ozra::pipeline
