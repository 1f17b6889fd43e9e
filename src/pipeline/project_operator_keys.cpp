#include "pipeline/project_operator_keys.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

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
// How many chains may have grown, their keys as kept, before the file is rewritten.
constexpr std::size_t kLengthsMovedKept = 8;

// Whether the kept keys of a chain are `keys`, in their order.
bool same_keys(const ProjectOperatorKeysSeen& kept, const ChainOperatorKeysSeen& chain,
               const std::vector<std::string>& keys) {
    if (chain.keys.size() != keys.size()) return false;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (chain.keys[i] >= kept.keys.size() || kept.keys[chain.keys[i]] != keys[i]) return false;
    return true;
}

}  // namespace

platform::OsResult<ProjectOperatorKeys> ProjectOperatorKeys::gather(const platform::Folder& chains) {
    // The sessions on record, else every chain of the folder.
    std::vector<std::string> names;
    if (auto registered = registered_sessions(chains)) {
        names = std::move(*registered);
    } else {
        auto listed = platform::folder_names(chains, kChainSuffix);
        if (!listed) return std::unexpected(std::move(listed.error()));
        for (std::string& name : *listed) {
            name.resize(name.size() - kChainSuffix.size());
            if (is_session_key_hex(name)) names.push_back(std::move(name));
        }
    }
    const ProjectOperatorKeysSeen kept =
        load_digested_record<ProjectOperatorKeysSeen>(chains, std::string(kSeenName), kDigestTag, kSeenLimit)
            .value_or(ProjectOperatorKeysSeen{});
    std::unordered_map<std::string_view, const ChainOperatorKeysSeen*> kept_chains;
    kept_chains.reserve(kept.chains.size());
    for (const ChainOperatorKeysSeen& chain : kept.chains) kept_chains.emplace(chain.chain, &chain);

    ProjectOperatorKeys out;
    // Each key's position in what is kept now, found once per key, not once per chain.
    std::unordered_map<std::string, std::uint32_t> positions;
    std::vector<std::optional<std::uint32_t>> kept_positions(kept.keys.size());
    const auto position = [&](const std::string& key) {
        auto [at, added] = positions.try_emplace(key, static_cast<std::uint32_t>(out.seen_.keys.size()));
        if (added) out.seen_.keys.push_back(key);
        return at->second;
    };
    const auto take_kept = [&](ChainOperatorKeysSeen& chain, const ChainOperatorKeysSeen& before) {
        for (const std::uint32_t at : before.keys) {
            if (at >= kept.keys.size()) continue;
            if (!kept_positions[at]) kept_positions[at] = position(kept.keys[at]);
            chain.keys.push_back(*kept_positions[at]);
        }
    };
    // Chains read again whose keys came out as kept: only their lengths moved on. A few of
    // those (the sessions written since the file was kept) are cheaper to read again next
    // time than the file is to rewrite.
    std::size_t unchanged = 0;
    std::size_t lengths_moved = 0;
    out.seen_.chains.reserve(names.size());
    for (const std::string& hex : names) {
        // No chain, or anything but a regular file at its name, which every call that reads
        // it refuses: it shows no key.
        auto length = platform::regular_size_at(chains, hex + std::string(kChainSuffix));
        if (!length) continue;
        ChainOperatorKeysSeen& chain = out.seen_.chains.emplace_back(std::string(hex), *length);
        const auto found = kept_chains.find(hex);
        const ChainOperatorKeysSeen* before = found == kept_chains.end() ? nullptr : found->second;
        if (before != nullptr && before->length == *length) {
            take_kept(chain, *before);
            ++unchanged;
        } else if (auto read = operator_keys_of_chain(chains, hex, *length)) {
            for (const std::string& key : read->keys()) chain.keys.push_back(position(key));
            if (before != nullptr && same_keys(kept, *before, read->keys())) ++lengths_moved;
        } else if (before != nullptr) {
            // Not readable now (a torn line being written, say): as last read.
            take_kept(chain, *before);
            chain.length = before->length;
        }
    }
    out.keys_.insert(out.seen_.keys.begin(), out.seen_.keys.end());
    const std::size_t alike = unchanged + std::min(lengths_moved, kLengthsMovedKept);
    out.changed_ = alike != kept.chains.size() || alike != out.seen_.chains.size();
    return out;
}

void ProjectOperatorKeys::remember(const platform::Folder& chains) const {
    if (changed_) store_digested_record(chains, std::string(kSeenName), kDigestTag, seen_);
}

}  // namespace ozra::pipeline
