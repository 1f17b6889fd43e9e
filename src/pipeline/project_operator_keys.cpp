#include "pipeline/project_operator_keys.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "pipeline/chain_operator_keys.hpp"
#include "pipeline/digested_file.hpp"
#include "platform/fault_points.hpp"
#include "platform/hex.hpp"
#include "platform/shared_work.hpp"

namespace ozra::pipeline {
namespace {

constexpr std::string_view kSeenName = "operator-keys.index.json";
// Files of the earlier forms are written afresh: the first followed a record of the
// sessions, and the second could keep a chain at a length its read did not reach.
constexpr std::string_view kDigestTag{"ozra-operator-keys/v3\0", 22};
// What the kept file may hold: a few times what a chain takes there (its hex, lengths and
// set, about 110 bytes, and a key of its own) for each chain listed, and some more, so that
// a planted file takes no more memory than the chains of the folder could need.
constexpr std::uint64_t kSeenPerChain = 512;
constexpr std::uint64_t kSeenBase = 64 << 10;
constexpr std::string_view kChainSuffix = ".jsonl";
// How many chains may have grown, their keys as kept, before the file is rewritten: a few of
// those (the sessions written since it was kept) are cheaper to read again next time than
// the file is to rewrite.
constexpr std::size_t kLengthsMovedKept = 8;

std::uint64_t seen_limit(std::size_t chains) { return kSeenBase + kSeenPerChain * chains; }

// The key hex of every chain file of the folder, ascending.
platform::OsResult<std::vector<std::string>> listed_chains(const platform::Folder& chains) {
    auto names = platform::folder_names(chains, kChainSuffix);
    if (!names) return std::unexpected(std::move(names.error()));
    std::vector<std::string> hexes;
    hexes.reserve(names->size());
    for (std::string& name : *names) {
        name.resize(name.size() - kChainSuffix.size());
        if (platform::is_lower_hex_digest(name)) hexes.push_back(std::move(name));
    }
    std::ranges::sort(hexes);
    return hexes;
}

// The kept file, when it reads and holds together.
std::optional<ProjectOperatorKeysSeen> load_kept(const platform::Folder& chains, std::size_t listed) {
    auto kept = load_digested_record<ProjectOperatorKeysSeen>(chains, std::string(kSeenName), kDigestTag,
                                                              seen_limit(listed));
    if (!kept) return std::nullopt;
    const std::size_t count = kept->sessions.size();
    if (kept->lengths.size() != count || kept->lines_ends.size() != count || kept->sets.size() != count)
        return std::nullopt;
    for (std::size_t at = 0; at < count; ++at)
        if (kept->lines_ends[at] > kept->lengths[at]) return std::nullopt;
    for (std::size_t at = 1; at < count; ++at)
        if (!(kept->sessions[at - 1] < kept->sessions[at])) return std::nullopt;
    for (const std::uint32_t set : kept->sets)
        if (set >= kept->key_sets.size()) return std::nullopt;
    for (const std::vector<std::uint32_t>& set : kept->key_sets)
        for (const std::uint32_t key : set)
            if (key >= kept->keys.size()) return std::nullopt;
    return kept;
}

// What looking up a chain's length found.
struct ChainLength {
    enum class Found : std::uint8_t { None, File, Failed };  // None: gone, or no regular file
    Found found = Found::None;
    std::uint64_t length = 0;
    platform::OsError error;  // when Failed
};

ChainLength look_up(const platform::Folder& chains, const std::string& file) {
    auto length = platform::regular_size_at(chains, file);
    if (!length) {
        if (length.error().not_found()) return {};
        return {ChainLength::Found::Failed, 0, std::move(length.error())};
    }
    if (!*length) return {};
    return {ChainLength::Found::File, **length, {}};
}

// Looking up every chain's length is much of the work in a project of many sessions, a
// system call each: a few threads (the caller's included, all joined before this returns,
// shared_work.hpp) share it from this many chains on.
constexpr std::size_t kParallelLengths = 256;
constexpr unsigned kLengthThreads = 3;

std::vector<ChainLength> chain_lengths(const platform::Folder& chains, const std::vector<std::string>& hexes) {
    std::vector<ChainLength> lengths(hexes.size());
    const unsigned threads = hexes.size() < kParallelLengths ? 1 : kLengthThreads;
    const auto bound = [&](unsigned k) { return hexes.size() * k / threads; };
    const auto look = [&](unsigned k) {
        std::string file;
        for (std::size_t at = bound(k); at < bound(k + 1); ++at) {
            file.assign(hexes[at]).append(kChainSuffix);
            lengths[at] = look_up(chains, file);
            platform::fault::seam("chain-length-looked-up", file);
        }
    };
    platform::run_in_shares(threads, look);
    return lengths;
}

// One chain's keys as this use keeps them: a set of the kept file's, those read now, or both
// (a chain that holds a line that does not read, read before).
struct ChainEntry {
    std::size_t chain = 0;  // in the listing
    std::uint64_t length = 0;
    std::uint64_t lines_end = 0;
    std::optional<std::uint32_t> kept_set;
    std::vector<std::string> read;
};

}  // namespace

std::expected<ProjectOperatorKeys, ProjectKeysUnread> ProjectOperatorKeys::gather(const platform::Folder& chains) {
    auto listed = listed_chains(chains);
    if (!listed) return std::unexpected(ProjectKeysUnread{true, chains.path, std::move(listed.error())});
    const std::vector<std::string>& hexes = *listed;
    const std::optional<ProjectOperatorKeysSeen> kept = load_kept(chains, hexes.size());
    std::vector<ChainLength> lengths = chain_lengths(chains, hexes);
    // The keys of a set the kept file holds.
    const auto kept_keys = [&](std::uint32_t set) {
        std::vector<std::string> keys;
        for (const std::uint32_t key : kept->key_sets[set]) keys.push_back(kept->keys[key]);
        return keys;
    };

    ProjectOperatorKeys out;
    out.chains_ = hexes.size();
    std::vector<ChainEntry> entries;
    entries.reserve(hexes.size());
    std::vector<bool> sets_used(kept ? kept->key_sets.size() : 0, false);
    bool other = !kept;  // the kept file no longer serves
    std::size_t lengths_moved = 0;
    std::size_t kept_still = 0;  // chains of the kept file that are still there
    std::size_t next_kept = 0;   // the kept chains are ascending, as the listing
    std::vector<std::string> unkept;  // keys that count now, and are not kept
    for (std::size_t at = 0; at < hexes.size(); ++at) {
        std::optional<std::uint32_t> kept_set;  // when the kept file names this chain
        std::uint64_t kept_length = 0;
        std::uint64_t kept_lines_end = 0;
        if (kept) {
            while (next_kept < kept->sessions.size() && kept->sessions[next_kept] < hexes[at]) ++next_kept;
            if (next_kept < kept->sessions.size() && kept->sessions[next_kept] == hexes[at]) {
                kept_set = kept->sets[next_kept];
                kept_length = kept->lengths[next_kept];
                kept_lines_end = kept->lines_ends[next_kept];
            }
        }
        // The chain as last read, when it was read before.
        const auto as_kept = [&] {
            sets_used[*kept_set] = true;
            entries.push_back({at, kept_length, kept_lines_end, kept_set, {}});
            ++kept_still;
        };
        // What refuses the use: a chain that cannot be looked at, with nothing to go by.
        const auto unread = [&](platform::OsError error) {
            return std::unexpected(
                ProjectKeysUnread{false, chains.path_of(hexes[at] + std::string(kChainSuffix)), std::move(error)});
        };
        ChainLength& found = lengths[at];
        if (found.found == ChainLength::Found::None) continue;
        if (found.found == ChainLength::Found::Failed || (kept_set && kept_length == found.length)) {
            if (!kept_set) return unread(std::move(found.error));
            as_kept();
            continue;
        }
        auto read = read_chain_operator_keys(chains, hexes[at], found.length, kept_lines_end);
        if (!read && read.error().not_found()) continue;  // gone since the listing
        if (!read) {
            if (!kept_set) return unread(std::move(read.error()));
            as_kept();
            continue;
        }
        if (read->unread) {
            // A line that no read of the chain took its keys from: it may have shown any.
            return unread(platform::OsError::from_text("line " + std::to_string(read->unread->number) + " " +
                                                       read->unread->why));
        }
        if (read->length < found.length) {
            // The file was shorter by then (cut back, or put back, while it was read): what
            // was read counts for this use alone, with the keys last kept.
            unkept.insert(unkept.end(), read->keys.keys().begin(), read->keys.keys().end());
            if (kept_set) as_kept();
            continue;
        }
        ChainEntry entry{at, found.length, read->lines_end, std::nullopt, read->keys.keys()};
        if (!read->whole) {
            // A line that does not read, which a kept read took in (so there is a kept set),
            // may have shown a key when it did.
            sets_used[*kept_set] = true;
            entry.kept_set = kept_set;
            other = true;
        } else if (kept_set && kept_keys(*kept_set) == entry.read) {
            ++lengths_moved;
        } else {
            other = true;
        }
        if (kept_set) ++kept_still;
        entries.push_back(std::move(entry));
    }
    for (std::size_t set = 0; set < sets_used.size(); ++set) {
        if (!sets_used[set]) continue;
        for (std::string& key : kept_keys(static_cast<std::uint32_t>(set))) out.keys_.insert(std::move(key));
    }
    for (const ChainEntry& entry : entries) out.keys_.insert(entry.read.begin(), entry.read.end());
    out.keys_.insert(unkept.begin(), unkept.end());
    if (kept && kept_still != kept->sessions.size()) other = true;
    if (!other && lengths_moved <= kLengthsMovedKept) return out;

    // What to keep instead: every chain's length and set.
    ProjectOperatorKeysSeen seen;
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
    seen.sessions.reserve(entries.size());
    seen.lengths.reserve(entries.size());
    seen.lines_ends.reserve(entries.size());
    seen.sets.reserve(entries.size());
    for (ChainEntry& entry : entries) {
        seen.sessions.push_back(hexes[entry.chain]);
        seen.lengths.push_back(entry.length);
        seen.lines_ends.push_back(entry.lines_end);
        if (entry.kept_set && entry.read.empty()) {
            std::optional<std::uint32_t>& mapped = kept_sets[*entry.kept_set];
            if (!mapped) mapped = set_of(kept_keys(*entry.kept_set));
            seen.sets.push_back(*mapped);
            continue;
        }
        if (entry.kept_set) {
            for (std::string& key : kept_keys(*entry.kept_set))
                if (std::ranges::find(entry.read, key) == entry.read.end()) entry.read.push_back(std::move(key));
        }
        seen.sets.push_back(set_of(entry.read));
    }
    out.changed_ = std::move(seen);
    return out;
}

void ProjectOperatorKeys::remember(const platform::Folder& chains) const {
    if (!changed_) return;
    std::string text = json::to_json(*changed_);
    // One that the next use would not read (its digest's 64 digits included) is not written:
    // that use reads the chains.
    if (text.size() + 64 > seen_limit(chains_)) return;
    store_digested(chains, std::string(kSeenName), kDigestTag, std::move(text));
}

}  // namespace ozra::pipeline
