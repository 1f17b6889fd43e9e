#pragma once
// Field redaction: named members of an action's fields object are taken out of what gets
// signed, before the content is built.
//
// Destructive mode overwrites each named value with "[redacted]"; the value is gone.
// Commit-and-reveal mode replaces it with {"_sd": commitment}, a salted BLAKE3 commitment,
// and hands the salt and the value's compact JSON text back as a reveal, which stays apart
// from the receipt and later proves the value against the signed marker.
//
// A field path is cut at every "." into member names (no escaping, empty names allowed);
// all but the last name nested objects from the top, the last names the member. Arrays are
// never entered. A path that does not lead to a member is absent and skipped.
//
// A top-level key is the exact name of one member of the fields object itself, a dot in it
// included: the personal-data detector reports such names, and {"user.email": ...} must be
// redacted although no path can name it. Its marker and reveal carry the name as it is, so
// a marker's field_path alone does not say which of the two readings picked the member;
// the commitment covers that text and the reveal checks against it either way.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "records/redaction.hpp"

namespace ozra::protocol {

inline constexpr std::string_view kDropAlgorithm = "drop/v1";
inline constexpr std::string_view kSaltedBlake3Algorithm = "salted-blake3/v1";
inline constexpr std::string_view kRedactedPlaceholder = "[redacted]";
// The one member of a commitment value.
inline constexpr std::string_view kCommitmentMember = "_sd";

using RedactionSalt = std::array<std::uint8_t, 32>;

// What proves one committed value: the path as the caller gave it, the salt as 64
// lowercase hex digits, and the value's compact JSON text before redaction.
struct RevealJson {
    std::string field_path;
    std::string salt_hex;
    std::string value_json;

    friend bool operator==(const RevealJson&, const RevealJson&) = default;
};

// {"reveals":[...]}, the reveals in redaction order.
struct RevealSidecar {
    std::vector<RevealJson> reveals;
};

struct RedactError {
    // InsufficientSalts, the only failure.
    std::size_t present = 0;
    std::size_t supplied = 0;

    // "insufficient redaction salts: 2 present field(s) to commit, 1 salt(s) supplied"
    std::string display() const;
    friend bool operator==(const RedactError&, const RedactError&) = default;
};

struct CommitRedaction {
    std::vector<RevealJson> reveals;                  // one per marker, same order
    std::optional<records::RedactionRecord> record;  // none when no path was present
};

// Replaces every present path's value by "[redacted]", in list order, then the value of
// every present top-level key, each resolved on the fields as changed so far; a name listed
// twice gets two markers. None when nothing was present.
std::optional<records::RedactionRecord> redact_fields_destructive(json::Object& fields,
                                                                  std::span<const std::string> paths,
                                                                  std::span<const std::string> top_level_keys = {});

// Commits every present path, in list order, then every present top-level key, each with
// the next unused salt. Fails when the salts run out, and then leaves `fields` exactly as it
// was: before anything changes when fewer salts than present names were given, and also when
// a path becomes present only through an earlier replacement of the same call (a, then
// a._sd). Surplus salts are ignored.
std::expected<CommitRedaction, RedactError> redact_fields_commit(json::Object& fields,
                                                                 std::span<const std::string> paths,
                                                                 std::span<const RedactionSalt> salts,
                                                                 std::span<const std::string> top_level_keys = {});

// BLAKE3 of salt, path and value text, concatenated with no separator, as lowercase hex.
std::string salted_commitment(std::span<const std::uint8_t, 32> salt, std::string_view field_path,
                              std::string_view value_json);

// BLAKE3 of each commitment text followed by a line feed, over the markers in order.
std::string redaction_merkle_root(std::span<const records::RedactionMarker> markers);

// True when the reveal names the marker's path, the marker is a salted one, the salt is 64
// hex digits (either case) and the recomputed commitment equals the marker's byte for byte.
bool check_reveal(const RevealJson& reveal, const records::RedactionMarker& marker);

}  // namespace ozra::protocol

namespace ozra::json {

template <>
inline constexpr auto schema<protocol::RevealJson> =
    record<protocol::RevealJson>("RevealJson", required("field_path", &protocol::RevealJson::field_path),
                                 required("salt_hex", &protocol::RevealJson::salt_hex),
                                 required("value_json", &protocol::RevealJson::value_json));

template <>
inline constexpr auto schema<protocol::RevealSidecar> =
    record<protocol::RevealSidecar>("RevealSidecar", required("reveals", &protocol::RevealSidecar::reveals));

}  // namespace ozra::json
