#pragma once
// The keys that the session chains of a project show in the operator's role, every session
// together (chain_operator_keys.hpp says which keys a chain shows). A writer that signs a
// decision, or fires on one, refuses a decision key among them: the operator may not decide
// on its actions by any key it held, in whichever session it held it.
//
// The chain of every session on record (session_registry.hpp; without the record, every
// chain of the folder) is looked at on each use: its keys are read from its chain index
// when the index covers the file as long as it is, else from the chain itself. What was
// read is kept in "operator-keys.index.json" in the chains folder, with the length of each
// chain file it was read at, so that a chain whose length has not changed since (appended
// to by hand, say) is not read again. Like a chain index it only ever saves work: a file that is
// missing, does not read or whose digest does not hold is ignored (digested_file.hpp), and
// it is safe to delete. A chain that cannot be read counts with the keys last read from it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/record.hpp"
#include "platform/file_handle.hpp"
#include "platform/os_error.hpp"

namespace ozra::pipeline {

// What the kept file holds of one chain.
struct ChainOperatorKeysSeen {
    std::string chain;                // the session key's BLAKE3 hex: the chain file's name
    std::uint64_t length = 0;         // the chain file's length when its keys were read
    std::vector<std::uint32_t> keys;  // positions in ProjectOperatorKeysSeen::keys
};

struct ProjectOperatorKeysSeen {
    std::vector<std::string> keys;  // each key once
    std::vector<ChainOperatorKeysSeen> chains;
    std::string digest;  // written last
};

class ProjectOperatorKeys {
public:
    // Looks at every chain file of `chains` (the project's chains folder). Failure: the
    // folder cannot be listed.
    static platform::OsResult<ProjectOperatorKeys> gather(const platform::Folder& chains);

    bool holds(std::string_view key) const { return keys_.contains(std::string(key)); }

    // Keeps what was read for the next use, unless nothing changed since the file was kept.
    void remember(const platform::Folder& chains) const;

private:
    ProjectOperatorKeysSeen seen_;
    std::unordered_set<std::string> keys_;
    bool changed_ = false;
};

}  // namespace ozra::pipeline

namespace ozra::json {

template <>
inline constexpr auto schema<pipeline::ChainOperatorKeysSeen> = record<pipeline::ChainOperatorKeysSeen>(
    "ChainOperatorKeysSeen", required("chain", &pipeline::ChainOperatorKeysSeen::chain),
    required("length", &pipeline::ChainOperatorKeysSeen::length),
    required("keys", &pipeline::ChainOperatorKeysSeen::keys));

template <>
inline constexpr auto schema<pipeline::ProjectOperatorKeysSeen> =
    record<pipeline::ProjectOperatorKeysSeen>("ProjectOperatorKeysSeen",
                                              required("keys", &pipeline::ProjectOperatorKeysSeen::keys),
                                              required("chains", &pipeline::ProjectOperatorKeysSeen::chains),
                                              required("digest", &pipeline::ProjectOperatorKeysSeen::digest))
        .refuse_unknown_keys();

}  // namespace ozra::json
