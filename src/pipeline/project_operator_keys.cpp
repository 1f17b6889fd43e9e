#include "pipeline/project_operator_keys.hpp"

#include <algorithm>
#include <map>
#include <thread>
#include <utility>

#include "crypto/blake3_digest.hpp"
#include "pipeline/digested_file.hpp"
#include "pipeline/session_registry.hpp"
#include "pipeline/verified_chain.hpp"

namespace ozra::pipeline {
namespace {

constexpr std::string_view kSeenName = "operator-keys.index.json";
constexpr std::string_view kDigestTag{"ozra-operator-keys/v1\0", 22};
// Far above what the keys of a project's chains take, so that a planted file cannot make a
// reader take much memory.
constexpr std::uint64_t kSeenLimit = 64ull << 20;
constexpr std::string_view kChainSuffix = ".jsonl";
// The length kept for a chain that could not be read: no chain file has it.
constexpr std::uint64_t kNotRead = UINT64_MAX;
// How many chains may have grown, their keys as kept, before the file is rewritten: a few of
// those (the sessions written since it was kept) are cheaper to read again next time than
// the file is to rewrite.
constexpr std::size_t kLengthsMovedKept = 8;

// The kept file, when it follows the record as it stands (the record only grows).
std::optional<ProjectOperatorKeysSeen> kept_for(const platform::Folder& chains, std::string_view record,
                                                std::size_t sessions) {
    auto kept = load_digested_record<ProjectOperatorKeysSeen>(chains, std::string(kSeenName), kDigestTag, kSeenLimit);
    if (!kept || kept->sessions_length > record.size() || kept->lengths.size() != kept->sets.size() ||
        kept->lengths.size() > sessions)
        return std::nullopt;
    if (crypto::blake3_hex(record.substr(0, kept->sessions_length)) != kept->sessions_blake3) return std::nullopt;
    for (const std::uint32_t set : kept->sets)
        if (set >= kept->key_sets.size()) return std::nullopt;
    for (const std::vector<std::uint32_t>& set : kept->key_sets)
        for (const std::uint32_t key : set)
            if (key >= kept->keys.size()) return std::nullopt;
    return kept;
}

// The keys of a chain of `length` bytes; nullopt when it cannot be read.
std::optional<std::vector<std::string>> keys_of_chain(const platform::Folder& chains, std::string_view hex,
                                                      std::uint64_t length) {
    if (length == 0) return std::vector<std::string>();
    auto read = operator_keys_of_chain(chains, hex, length);
    if (!read) return std::nullopt;
    return read->keys();
}

// Looking up every chain's length is most of the work in a project of many sessions, a
// system call each: a few threads (the caller's included, all joined before this returns)
// share it from this many sessions on. A helper that cannot start leaves its share to the
// caller.
constexpr std::size_t kParallelLengths = 256;
constexpr unsigned kLengthThreads = 3;

// The length of each session's chain file; 0 without one, or for anything but a regular file
// at its name (which every call that reads it refuses): it shows no key, as an empty chain.
std::vector<std::uint64_t> chain_lengths(const platform::Folder& chains, const std::vector<std::string_view>& sessions) {
    std::vector<std::uint64_t> lengths(sessions.size(), 0);
    const unsigned threads = sessions.size() < kParallelLengths ? 1 : kLengthThreads;
    const auto bound = [&](unsigned k) { return sessions.size() * k / threads; };
    const auto look = [&](unsigned k) {
        std::string file;
        for (std::size_t at = bound(k); at < bound(k + 1); ++at) {
            file.assign(sessions[at]).append(kChainSuffix);
            if (auto length = platform::regular_size_at(chains, file)) lengths[at] = *length;
        }
    };
    std::vector<std::thread> helpers;
    unsigned started = 1;
    try {
        for (; started < threads; ++started) helpers.emplace_back(look, started);
    } catch (...) {
    }
    look(0);
    for (std::thread& helper : helpers) helper.join();
    for (unsigned k = started; k < threads; ++k) look(k);
    return lengths;
}

}  // namespace

platform::OsResult<ProjectOperatorKeys> ProjectOperatorKeys::gather(const platform::Folder& chains) {
    ProjectOperatorKeys out;
    // The sessions on record, else every chain of the folder (and then nothing is kept).
    std::optional<RegisteredSessions> registered = registered_sessions(chains);
    std::vector<std::string> listed;
    std::vector<std::string_view> sessions;
    if (registered) {
        sessions = registered->sessions;
    } else {
        auto found = listed_sessions(chains);
        if (!found) return std::unexpected(std::move(found.error()));
        listed = std::move(*found);
        sessions.assign(listed.begin(), listed.end());
    }
    const std::optional<ProjectOperatorKeysSeen> kept =
        registered ? kept_for(chains, registered->bytes, sessions.size()) : std::nullopt;
    const std::size_t kept_count = kept ? kept->lengths.size() : 0;
    // The keys of a set the kept file holds.
    const auto kept_keys = [&](std::uint32_t set) {
        std::vector<std::string> keys;
        for (const std::uint32_t key : kept->key_sets[set]) keys.push_back(kept->keys[key]);
        return keys;
    };

    // Every chain's length first, in one pass.
    std::vector<std::uint64_t> lengths = chain_lengths(chains, sessions);

    // Each chain's keys: the set kept for it while its length is as kept, else read again.
    std::vector<bool> sets_used(kept ? kept->key_sets.size() : 0, false);
    std::map<std::size_t, std::vector<std::string>> read;  // by session
    std::size_t lengths_moved = 0;
    bool other = kept_count != sessions.size();
    for (std::size_t at = 0; at < sessions.size(); ++at) {
        if (at < kept_count && kept->lengths[at] == lengths[at]) {
            sets_used[kept->sets[at]] = true;
            continue;
        }
        if (auto keys = keys_of_chain(chains, sessions[at], lengths[at])) {
            if (at < kept_count) {
                if (kept_keys(kept->sets[at]) == *keys) {
                    ++lengths_moved;
                } else {
                    other = true;
                }
            }
            read.emplace(at, std::move(*keys));
        } else {
            // Not readable now (a torn line being written, say): as last read, and read again
            // next time.
            if (at < kept_count) sets_used[kept->sets[at]] = true;
            lengths[at] = kNotRead;
            other = true;
        }
    }
    for (std::size_t set = 0; set < sets_used.size(); ++set) {
        if (!sets_used[set]) continue;
        for (std::string& key : kept_keys(static_cast<std::uint32_t>(set))) out.keys_.insert(std::move(key));
    }
    for (const auto& [at, keys] : read) out.keys_.insert(keys.begin(), keys.end());
    if (!registered || (kept && !other && lengths_moved <= kLengthsMovedKept)) return out;

    // What to keep instead: every session's length and set.
    ProjectOperatorKeysSeen seen;
    seen.sessions_length = registered->bytes.size();
    seen.sessions_blake3 = crypto::blake3_hex(registered->bytes);
    std::map<std::string, std::uint32_t> key_positions;
    std::map<std::vector<std::uint32_t>, std::uint32_t> set_positions;
    const auto set_of = [&](const std::vector<std::string>& keys) {
        std::vector<std::uint32_t> set;
        for (const std::string& key : keys) {
            auto [at, added] = key_positions.try_emplace(key, static_cast<std::uint32_t>(seen.keys.size()));
            if (added) seen.keys.push_back(key);
            set.push_back(at->second);
        }
        auto [at, added] = set_positions.try_emplace(set, static_cast<std::uint32_t>(seen.key_sets.size()));
        if (added) seen.key_sets.push_back(std::move(set));
        return at->second;
    };
    // The kept sets, mapped once each onto the new positions.
    std::vector<std::optional<std::uint32_t>> kept_sets(kept ? kept->key_sets.size() : 0);
    seen.lengths = lengths;
    seen.sets.reserve(sessions.size());
    for (std::size_t at = 0; at < sessions.size(); ++at) {
        if (const auto found = read.find(at); found != read.end()) {
            seen.sets.push_back(set_of(found->second));
            continue;
        }
        if (at >= kept_count) {  // not read and nothing kept: read again next time
            seen.lengths[at] = kNotRead;
            seen.sets.push_back(set_of({}));
            continue;
        }
        const std::uint32_t set = kept->sets[at];
        if (!kept_sets[set]) kept_sets[set] = set_of(kept_keys(set));
        seen.sets.push_back(*kept_sets[set]);
        if (lengths[at] == kNotRead) seen.lengths[at] = kept->lengths[at];
    }
    out.changed_ = std::move(seen);
    return out;
}

void ProjectOperatorKeys::remember(const platform::Folder& chains) const {
    if (changed_) store_digested_record(chains, std::string(kSeenName), kDigestTag, *changed_);
}

}  // namespace ozra::pipeline
