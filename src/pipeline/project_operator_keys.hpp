#pragma once
// The keys that the session chains of a project show in the operator's role, every session
// together (chain_operator_keys.hpp says which keys a chain shows). A writer that signs a
// decision, or fires on one, refuses a decision key among them: the operator may not decide
// on its actions by any key it held, in whichever session it held it.
//
// The chain of every session on record (session_registry.hpp; without the record, every
// chain of the folder) is looked at on each use (its length looked up on a few threads in a
// project of many sessions): its keys are read from its chain index
// when the index covers the file as long as it is, else from the chain itself. What was
// read is kept in "operator-keys.index.json" in the chains folder: for each session on
// record, in the record's order, the length its chain had and the keys it showed then, so
// that a chain whose length has not changed since (appended to by hand, say) is not read
// again. Like a chain index it only ever saves work: a file that is missing, does not read,
// whose digest does not hold (digested_file.hpp) or that follows other lines of the record
// is ignored, and it is safe to delete. A chain that cannot be read counts with the keys
// last read from it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/record.hpp"
#include "platform/file_handle.hpp"
#include "platform/os_error.hpp"

namespace ozra::pipeline {

// What the kept file holds: the lines of the record it follows (their number of bytes and
// their BLAKE3), and for each session of those lines, in order, its chain's length when it
// was read (0 without a chain) and the set of keys it showed.
struct ProjectOperatorKeysSeen {
    std::uint64_t sessions_length = 0;
    std::string sessions_blake3;
    std::vector<std::string> keys;                     // each key once
    std::vector<std::vector<std::uint32_t>> key_sets;  // each set once, positions in `keys`
    std::vector<std::uint64_t> lengths;
    std::vector<std::uint32_t> sets;  // positions in `key_sets`
    std::string digest;               // written last
};

class ProjectOperatorKeys {
public:
    // Looks at every chain of `chains` (the project's chains folder). Failure: the folder
    // cannot be listed (when there is no record of the sessions).
    static platform::OsResult<ProjectOperatorKeys> gather(const platform::Folder& chains);

    bool holds(std::string_view key) const { return keys_.contains(std::string(key)); }

    // Keeps what was read for the next use, unless the kept file serves as it is.
    void remember(const platform::Folder& chains) const;

private:
    std::unordered_set<std::string> keys_;
    // What to keep, when the kept file no longer serves; nullopt when it does.
    std::optional<ProjectOperatorKeysSeen> changed_;
};

}  // namespace ozra::pipeline

namespace ozra::json {

template <>
inline constexpr auto schema<pipeline::ProjectOperatorKeysSeen> =
    record<pipeline::ProjectOperatorKeysSeen>(
        "ProjectOperatorKeysSeen", required("sessions_length", &pipeline::ProjectOperatorKeysSeen::sessions_length),
        required("sessions_blake3", &pipeline::ProjectOperatorKeysSeen::sessions_blake3),
        required("keys", &pipeline::ProjectOperatorKeysSeen::keys),
        required("key_sets", &pipeline::ProjectOperatorKeysSeen::key_sets),
        required("lengths", &pipeline::ProjectOperatorKeysSeen::lengths),
        required("sets", &pipeline::ProjectOperatorKeysSeen::sets),
        required("digest", &pipeline::ProjectOperatorKeysSeen::digest))
        .refuse_unknown_keys();

}  // namespace ozra::json
