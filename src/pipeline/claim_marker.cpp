/*
 * Names, writes and looks up the per-action claim marker files. The name hashes a length-framed
 * pair of session id and action-spec hash, and the line is one compact JSON object. Presence and
 * creation both work inside an already-open claims folder handle and report failures as a path
 * plus an OS error. Callers derive the name first, then check presence or create the marker with
 * its line.
 */
#include "pipeline/claim_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/blake3_digest.hpp"
#include "json/writer.hpp"
#include "platform/fault_points.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"
#include "platform/path.hpp"

namespace ozra::pipeline {
namespace {

// The length goes first as eight bytes, least significant first, then the bytes themselves. For
// "s1" that is 02 and seven zero bytes, then "s1". The framing keeps ("ab","c") and ("a","bc")
// from hashing alike.
void append_framed(std::string& out, std::string_view bytes) {
    std::uint64_t n = bytes.size();
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>(n & 0xFF));
        n >>= 8;
    }
    out.append(bytes);
}

std::unexpected<ClaimIoError> claim_failure(const std::string& path, platform::OsError error) {
    return std::unexpected(ClaimIoError{path, std::move(error)});
}

}  // namespace

std::string claim_marker_name(std::string_view session_id, std::string_view action_spec) {
    std::string framed;
    // Two eight-byte length prefixes plus both strings is exactly the final size.
    framed.reserve(16 + session_id.size() + action_spec.size());
    append_framed(framed, session_id);
    append_framed(framed, action_spec);
    return crypto::blake3_hex(framed) + ".claim";
}

std::string claim_marker_path(std::string_view claims_dir, std::string_view session_id,
                              std::string_view action_spec) {
    return platform::join_path(claims_dir, claim_marker_name(session_id, action_spec));
}

std::string claim_marker_line(std::string_view session_id, std::string_view action_spec, std::string_view holder,
                              std::string_view fired_at) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("session_id");
    w.string(session_id);
    w.key("action_hash");
    w.string(action_spec);
    w.key("holder");
    w.string(holder);
    w.key("fired_at");
    w.string(fired_at);
    w.key("note");
    w.string("LOCAL exactly-once fire claim; NOT a chained receipt");
    w.end_object();
    out += '\n';
    return out;
}

std::string claim_holder() { return "ozra-py@" + std::to_string(::getpid()); }

std::string ClaimIoError::text() const {
    return "claim store I/O failed at " + platform::display_path(path) + ": " + error.display();
}

std::expected<bool, ClaimIoError> claim_marker_present(const platform::Folder& claims, const std::string& name) {
    const std::string marker_path = claims.path_of(name);
    auto stat = platform::stat_at(claims, name);
    if (stat && !S_ISREG(*stat)) return claim_failure(marker_path, platform::not_a_regular_file(marker_path, *stat));
    if (stat) return true;
    // Only a not-found answer means "no claim"; a permission or I/O failure is passed up instead
    // of being read as absence.
    if (stat.error().not_found()) return false;
    return claim_failure(marker_path, std::move(stat.error()));
}

std::expected<ClaimWrite, ClaimIoError> write_claim_marker(const platform::Folder& claims, const std::string& name,
                                                           std::string_view line) {
    const std::string marker_path = claims.path_of(name);
    auto file = platform::open_file_at(claims, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!file) {
        // An existing marker is not a failure. O_EXCL lets exactly one creator win, and every
        // later caller gets AlreadyClaimed.
        if (file.error().already_exists()) return ClaimWrite::AlreadyClaimed;
        return claim_failure(marker_path, std::move(file.error()));
    }
    // This fault-injection point sits between creating the empty marker and writing its line.
    platform::fault::crash_point("claim-created");
    if (auto written = platform::write_all(file->get(), line); !written)
        return claim_failure(marker_path, std::move(written.error()));
    if (auto synced = platform::sync_file(file->get()); !synced)
        return claim_failure(marker_path, std::move(synced.error()));
    // Syncing the folder makes the new name itself durable, not just the file's bytes. A failure
    // here names the folder's path instead of the marker's.
    if (auto synced = platform::sync_folder(claims); !synced) return claim_failure(claims.path, std::move(synced.error()));
    platform::fault::crash_point("claim-synced");
    return ClaimWrite::Claimed;
}

}  // namespace ozra::pipeline
