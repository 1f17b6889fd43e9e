#pragma once
// Which entries of an action's fields were redacted before signing, and how. The texts
// are opaque here: the verifier, not the reader, checks them against the mode.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace ozra::records {

enum class RedactionMode : std::uint8_t { Destructive, CommitAndReveal };

struct RedactionMarker {
    std::string field_path;
    std::string algorithm;
    std::string commitment;  // empty for a dropped value, and then still written

    friend bool operator==(const RedactionMarker&, const RedactionMarker&) = default;
};

struct RedactionRecord {
    RedactionMode mode = RedactionMode::Destructive;
    std::vector<RedactionMarker> markers;  // in redaction order; the root depends on it
    std::optional<std::string> merkle_root;

    friend bool operator==(const RedactionRecord&, const RedactionRecord&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto enumeration<records::RedactionMode> =
    enum_names("RedactionMode", name("destructive"), name("commit_and_reveal"));

template <>
inline constexpr auto schema<records::RedactionMarker> = record<records::RedactionMarker>(
    "RedactionMarker", required("field_path", &records::RedactionMarker::field_path),
    required("algorithm", &records::RedactionMarker::algorithm),
    required("commitment", &records::RedactionMarker::commitment));

template <>
inline constexpr auto schema<records::RedactionRecord> =
    record<records::RedactionRecord>("RedactionRecord", required("mode", &records::RedactionRecord::mode),
                                     required("markers", &records::RedactionRecord::markers),
                                     optional("merkle_root", &records::RedactionRecord::merkle_root));

}  // namespace ozra::json
