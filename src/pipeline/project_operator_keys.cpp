#include "pipeline/project_operator_keys.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "pipeline/chain_operator_keys.hpp"
#include "pipeline/chain_tail.hpp"
#include "pipeline/digested_file.hpp"
#include "platform/fault_points.hpp"
#include "platform/hex.hpp"
#include "platform/shared_work.hpp"

namespace ozra::pipeline {
namespace {

constexpr std::string_view kSeenName = "operator-keys.index.json";
// Files of the earlier forms are written afresh: the first followed a record of the
// sessions, the second could keep a chain at a length its read did not reach, and the third
// kept a length and a read's coverage without the bytes they were read from.
constexpr std::string_view kDigestTag{"ozra-operator-keys/v4\0", 22};
// What the kept file may hold: a few times what a chain takes there (its hex, lengths, final
// bytes' digest, change time and set, about 220 bytes, and a key of its own) for each chain
// listed, and some more, so that a planted file takes no more memory than the chains of the
// folder could need.
constexpr std::uint64_t kSeenPerChain = 512;
constexpr std::uint64_t kSeenBase = 64 << 10;
constexpr std::string_view kChainSuffix = ".jsonl";
// How many chains may have grown, their keys as kept, before the file is rewritten: a few of
// those (the sessions written since it was kept) are cheaper to read again next time than
// the file is to rewrite.
constexpr std::size_t kMovedKept = 8;
// How long before a check a chain's status must have last changed for that time to stand
// for its bytes: longer than any file system's steps of time (two seconds at the coarsest),
// so that any later write gives it another change time.
constexpr std::uint64_t kSettledNs = 3'000'000'000;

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
    if (kept->lengths.size() != count || kept->lines_ends.size() != count || kept->tail_starts.size() != count ||
        kept->tail_digests.size() != count || kept->changes.size() != count || kept->sets.size() != count)
        return std::nullopt;
    for (std::size_t at = 0; at < count; ++at) {
        if (kept->lines_ends[at] > kept->lengths[at] ||
            !tail_fits({kept->tail_starts[at], kept->tail_digests[at]}, kept->lengths[at]))
            return std::nullopt;
    }
    for (std::size_t at = 1; at < count; ++at)
        if (!(kept->sessions[at - 1] < kept->sessions[at])) return std::nullopt;
    for (const std::uint32_t set : kept->sets)
        if (set >= kept->key_sets.size()) return std::nullopt;
    for (const std::vector<std::uint32_t>& set : kept->key_sets)
        for (const std::uint32_t key : set)
            if (key >= kept->keys.size()) return std::nullopt;
    return kept;
}

// How a chain at its kept length was found to hold the bytes the kept read ended with: by the
// time its status last changed, the same as the one kept, or by its final bytes read again.
enum class AsKept : std::uint8_t { No, ByStamp, ByTail };

// What looking up a chain's length found.
struct ChainLength {
    enum class Found : std::uint8_t { None, File, Failed };  // None: gone, or no regular file
    Found found = Found::None;
    std::uint64_t length = 0;
    std::uint64_t changed_ns = 0;
    platform::OsError error;  // when Failed
    AsKept as_kept = AsKept::No;
};

ChainLength look_up(const platform::Folder& chains, const std::string& file) {
    auto look = platform::look_up_regular_at(chains, file);
    if (!look) {
        if (look.error().not_found()) return {};
        return {ChainLength::Found::Failed, 0, 0, std::move(look.error())};
    }
    if (!*look) return {};
    return {ChainLength::Found::File, (*look)->size, (*look)->changed_ns, {}};
}

// Looking up every chain's length is much of the work in a project of many sessions, a
// system call each, and so is reading again the final bytes of those whose change time moved: a few
// threads (the caller's included, all joined before this returns, shared_work.hpp) share it
// from this many chains on.
constexpr std::size_t kParallelLengths = 256;
constexpr unsigned kLengthThreads = 3;

// `kept_at`: each listed chain's place in the kept file (`kept`), when it has one. The
// caller's own chain (`locked_hex`) is not looked at: the caller counts it, and holds its
// session lock, which opening that file again and closing it would let go where the lock is
// a record lock of the process.
std::vector<ChainLength> chain_lengths(const platform::Folder& chains, const std::vector<std::string>& hexes,
                                       const std::optional<ProjectOperatorKeysSeen>& kept,
                                       const std::vector<std::optional<std::size_t>>& kept_at,
                                       std::string_view locked_hex) {
    std::vector<ChainLength> lengths(hexes.size());
    const unsigned threads = hexes.size() < kParallelLengths ? 1 : kLengthThreads;
    const auto bound = [&](unsigned k) { return hexes.size() * k / threads; };
    const auto look = [&](unsigned k) {
        std::string file;
        for (std::size_t at = bound(k); at < bound(k + 1); ++at) {
            if (hexes[at] == locked_hex) continue;
            file.assign(hexes[at]).append(kChainSuffix);
            ChainLength& found = lengths[at];
            found = look_up(chains, file);
            platform::fault::seam("chain-length-looked-up", file);
            if (found.found != ChainLength::Found::File || !kept_at[at]) continue;
            const std::size_t was = *kept_at[at];
            if (kept->lengths[was] != found.length) continue;
            if (kept->changes[was] != 0 && kept->changes[was] == found.changed_ns) {
                found.as_kept = AsKept::ByStamp;
            } else if (tail_holds_at(chains, file, {kept->tail_starts[was], kept->tail_digests[was]}, found.length)) {
                found.as_kept = AsKept::ByTail;
            }
        }
    };
    platform::run_in_shares(threads, look);
    return lengths;
}

// One chain's keys as this use keeps them: a set of the kept file's, those read now, or both
// (a chain that holds a line that does not read, read before). Its length, line end and final
// bytes are the kept file's (at `kept`), or those read now. The caller's own chain is carried
// over as kept, its keys counted by the caller (`counts` false).
struct ChainEntry {
    std::size_t chain = 0;  // in the listing
    std::optional<std::size_t> kept;
    std::uint64_t length = 0;
    std::uint64_t lines_end = 0;
    ChainTail tail;
    std::uint64_t changed_ns = 0;  // 0: none that stands for its bytes
    std::optional<std::uint32_t> kept_set;
    std::vector<std::string> read;
    bool counts = true;
};

}  // namespace

std::expected<ProjectOperatorKeys, ProjectKeysUnread> ProjectOperatorKeys::gather(const platform::Folder& chains,
                                                                                  std::string_view locked_hex) {
    // A change time kept stands for the chain's bytes when it was this long before the check
    // began: a write after the check, or during it, gives the chain a later one.
    const auto began = std::chrono::system_clock::now().time_since_epoch();
    const auto began_ns = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(began).count()));
    const auto standing = [&](std::uint64_t changed_ns) -> std::uint64_t {
        return changed_ns == 0 || changed_ns + kSettledNs > began_ns ? 0 : changed_ns;
    };

    auto listed = listed_chains(chains);
    if (!listed) return std::unexpected(ProjectKeysUnread{true, chains.path, std::move(listed.error())});
    const std::vector<std::string>& hexes = *listed;
    const std::optional<ProjectOperatorKeysSeen> kept = load_kept(chains, hexes.size());
    // Each listed chain's place in the kept file, the kept chains being ascending as the
    // listing is.
    std::vector<std::optional<std::size_t>> kept_at(hexes.size());
    if (kept) {
        std::size_t next = 0;
        for (std::size_t at = 0; at < hexes.size(); ++at) {
            while (next < kept->sessions.size() && kept->sessions[next] < hexes[at]) ++next;
            if (next < kept->sessions.size() && kept->sessions[next] == hexes[at]) kept_at[at] = next;
        }
    }
    std::vector<ChainLength> lengths = chain_lengths(chains, hexes, kept, kept_at, locked_hex);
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
    std::size_t moved = 0;
    std::size_t kept_still = 0;  // chains of the kept file that are still there
    std::vector<std::string> unkept;  // keys that count now, and are not kept
    for (std::size_t at = 0; at < hexes.size(); ++at) {
        const std::optional<std::size_t> was = kept_at[at];  // when the kept file names this chain
        const std::uint64_t kept_change = was ? kept->changes[*was] : 0;
        // The chain as last read, when it was read before, with the change time to keep.
        const auto as_kept = [&](std::uint64_t changed_ns, bool counts = true) {
            const std::uint32_t set = kept->sets[*was];
            if (counts) sets_used[set] = true;
            entries.push_back({at, was, 0, 0, {}, changed_ns, set, {}, counts});
            ++kept_still;
        };
        // What refuses the use: a chain that cannot be looked at, with nothing to go by.
        const auto unread = [&](platform::OsError error) {
            return std::unexpected(
                ProjectKeysUnread{false, chains.path_of(hexes[at] + std::string(kChainSuffix)), std::move(error)});
        };
        if (hexes[at] == locked_hex) {
            if (was) as_kept(kept_change, false);
            continue;
        }
        ChainLength& found = lengths[at];
        if (found.found == ChainLength::Found::None) continue;
        if (found.found == ChainLength::Found::Failed || found.as_kept != AsKept::No) {
            if (!was) return unread(std::move(found.error));
            // Its bytes confirmed under a change time the kept file does not hold: the one it
            // has now is kept when the file is next written for another reason (so that a
            // project copied whole is not rewritten at once).
            as_kept(found.as_kept == AsKept::ByTail ? standing(found.changed_ns) : kept_change);
            continue;
        }
        // A chain at its kept length whose final bytes are others now is read as never read.
        const std::string file = hexes[at] + std::string(kChainSuffix);
        std::uint64_t covered = was && kept->lengths[*was] != found.length ? kept->lines_ends[*was] : 0;
        auto read = read_chain_operator_keys(chains, hexes[at], found.length, covered);
        if (read && !read->whole &&
            !tail_holds_at(chains, file, {kept->tail_starts[*was], kept->tail_digests[*was]}, kept->lengths[*was])) {
            // A line that does not read, which the kept read took in only if the chain still
            // holds what that read ended with.
            covered = 0;
            read = read_chain_operator_keys(chains, hexes[at], found.length, covered);
        }
        if (!read && read.error().not_found()) continue;  // gone since the listing
        if (!read) {
            if (!was) return unread(std::move(read.error()));
            as_kept(kept_change);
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
            if (was) as_kept(kept_change);
            continue;
        }
        ChainEntry entry{at,          std::nullopt,         found.length, read->lines_end, std::move(read->tail),
                         standing(found.changed_ns), std::nullopt, read->keys.keys()};
        if (!read->whole) {
            // A line that does not read, which a kept read took in (so there is a kept set),
            // may have shown a key when it did.
            entry.kept_set = kept->sets[*was];
            sets_used[*entry.kept_set] = true;
            other = true;
        } else if (was && kept_keys(kept->sets[*was]) == entry.read) {
            ++moved;
        } else {
            other = true;
        }
        if (was) ++kept_still;
        entries.push_back(std::move(entry));
    }
    for (std::size_t set = 0; set < sets_used.size(); ++set) {
        if (!sets_used[set]) continue;
        for (std::string& key : kept_keys(static_cast<std::uint32_t>(set))) out.keys_.insert(std::move(key));
    }
    for (const ChainEntry& entry : entries) out.keys_.insert(entry.read.begin(), entry.read.end());
    out.keys_.insert(unkept.begin(), unkept.end());
    if (kept && kept_still != kept->sessions.size()) other = true;
    if (!other && moved <= kMovedKept) return out;

    // What to keep instead: every chain's length, final bytes, change time and set.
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
    seen.tail_starts.reserve(entries.size());
    seen.tail_digests.reserve(entries.size());
    seen.changes.reserve(entries.size());
    seen.sets.reserve(entries.size());
    for (ChainEntry& entry : entries) {
        seen.sessions.push_back(hexes[entry.chain]);
        if (entry.kept) {
            seen.lengths.push_back(kept->lengths[*entry.kept]);
            seen.lines_ends.push_back(kept->lines_ends[*entry.kept]);
            seen.tail_starts.push_back(kept->tail_starts[*entry.kept]);
            seen.tail_digests.push_back(kept->tail_digests[*entry.kept]);
        } else {
            seen.lengths.push_back(entry.length);
            seen.lines_ends.push_back(entry.lines_end);
            seen.tail_starts.push_back(entry.tail.start);
            seen.tail_digests.push_back(std::move(entry.tail.blake3));
        }
        seen.changes.push_back(entry.changed_ns);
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
