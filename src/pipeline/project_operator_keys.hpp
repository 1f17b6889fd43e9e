#pragma once
// The keys that the session chains of a project show in the operator's role, every session
// together (chain_operator_keys.hpp says which keys a chain shows). A writer that signs a
// decision, or fires on one, refuses a decision key among them: the operator may not decide
// on its actions by any key it held, in whichever session it held it.
//
// Every chain file of the chains folder ("<hex>.jsonl", however it came there) counts: the
// folder is listed on each use, and each chain's length looked up (on a few threads in a
// project of many sessions); its keys are read up to that length (read_chain_operator_keys).
// The chain of the session the caller locked is the one exception: the caller has read it
// whole under the lock, as every writer reads its own session, and counts its keys itself.
// What was read is kept in "operator-keys.index.json" in the chains folder: for each chain,
// the length it was read to, where its complete lines ended, its final bytes (chain_tail.hpp:
// from the start of the last complete line read to that length, by their BLAKE3), the time
// its status last changed and the keys it showed then, so that a chain that still has that
// length and those final bytes is not read again. Those bytes are read again and compared (on
// the same threads as the lengths) unless the chain's status last changed at the time kept,
// which every write, cut, rename or new name sets and which is kept only when it was at
// least three seconds older than the check (longer than any file system's steps of time), so
// that any write since gave the chain another one. A file system
// that keeps no such time, or a clock set back past it, could hide from the check a chain
// rewritten at its kept length since; deleting the kept file makes the next check read every
// chain. A read kept is one that reached
// the length looked up: one that ended early (the file cut back, or put back, while it was
// read) counts for that use alone, with the keys last kept. The file only ever saves work,
// and never says which chains count: a chain it does not name is read, and a file that is
// missing, larger than the chains listed could need, does not read, or whose digest does not
// hold (digested_file.hpp) is written afresh. Deleting it lets no key through, and one
// damaged is set aside by the next use.
//
// A chain whose length cannot be looked up, or that cannot be read, counts with the keys last
// read from it, and so does one with a complete line that does not read (read_chain_operator_keys
// says which) that the last read kept covered, while the chain still holds the final bytes of
// that read, with the keys of every line that does read; a chain that cannot be looked up or
// read and was never read fails the use, and so does one with a complete line that does not
// read that no kept read covered (its number given: its keys may be any). A chain at its kept
// length whose final bytes are no longer those read, or whose kept read covered a line that
// does not read and whose final bytes are no longer those read, is read afresh as one never
// read (torn and completed, put back, or regrown to that length). Something other than a
// regular file at a chain's name (which every call on that session refuses) shows no key, as
// a chain gone since the listing.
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

// What the kept file holds: each chain (its key's hex, ascending), the length it had when it
// was read, where the complete lines read of it ended (a last piece without a line feed is no
// line), where its final bytes start and their BLAKE3 (hex), the time its status last
// changed when that stood for its bytes (else 0), and the set of keys it showed then.
struct ProjectOperatorKeysSeen {
    std::vector<std::string> sessions;
    std::vector<std::uint64_t> lengths;
    std::vector<std::uint64_t> lines_ends;
    std::vector<std::uint64_t> tail_starts;
    std::vector<std::string> tail_digests;
    std::vector<std::uint64_t> changes;  // in nanoseconds since the epoch; 0 for none that stands
    std::vector<std::uint32_t> sets;                   // positions in `key_sets`
    std::vector<std::string> keys;                     // each key once
    std::vector<std::vector<std::uint32_t>> key_sets;  // each set once, positions in `keys`
    std::string digest;                                // written last
};

// What could not be looked at: the chains folder listed, or a chain read (its length looked up,
// its bytes, or a line of it: "line N " + why, chain_operator_keys.hpp), and why.
struct ProjectKeysUnread {
    bool listing = false;
    std::string path;
    platform::OsError error;
};

class ProjectOperatorKeys {
public:
    // Looks at every chain of `chains` (the project's chains folder) but the one whose key's
    // hex is `locked_hex` (the caller's own session, read under its lock).
    static std::expected<ProjectOperatorKeys, ProjectKeysUnread> gather(const platform::Folder& chains,
                                                                        std::string_view locked_hex);

    bool holds(std::string_view key) const { return keys_.contains(std::string(key)); }

    // Keeps what was read for the next use, unless the kept file serves as it is.
    void remember(const platform::Folder& chains) const;

private:
    std::unordered_set<std::string> keys_;
    // What to keep, when the kept file no longer serves; nullopt when it does.
    std::optional<ProjectOperatorKeysSeen> changed_;
    std::size_t chains_ = 0;  // listed
};

}  // namespace ozra::pipeline

namespace ozra::json {

template <>
inline constexpr auto schema<pipeline::ProjectOperatorKeysSeen> =
    record<pipeline::ProjectOperatorKeysSeen>(
        "ProjectOperatorKeysSeen", required("sessions", &pipeline::ProjectOperatorKeysSeen::sessions),
        required("lengths", &pipeline::ProjectOperatorKeysSeen::lengths),
        required("lines_ends", &pipeline::ProjectOperatorKeysSeen::lines_ends),
        required("tail_starts", &pipeline::ProjectOperatorKeysSeen::tail_starts),
        required("tail_digests", &pipeline::ProjectOperatorKeysSeen::tail_digests),
        required("changes", &pipeline::ProjectOperatorKeysSeen::changes),
        required("sets", &pipeline::ProjectOperatorKeysSeen::sets),
        required("keys", &pipeline::ProjectOperatorKeysSeen::keys),
        required("key_sets", &pipeline::ProjectOperatorKeysSeen::key_sets),
        required("digest", &pipeline::ProjectOperatorKeysSeen::digest))
        .refuse_unknown_keys();

}  // namespace ozra::json
