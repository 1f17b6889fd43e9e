// Writing a chain index afresh: from a whole state (store_chain_index), or from the index
// itself, only the lines its commit leads to (ChainIndexFile::write_afresh).
#include "pipeline/chain_index.hpp"

#include <unistd.h>

#include <algorithm>
#include <span>
#include <utility>

#include "pipeline/chain_index_lines.hpp"
#include "platform/fault_points.hpp"
#include "platform/hex.hpp"

namespace ozra::pipeline {
namespace {

using namespace chain_index_lines;

// A fresh index is written in pieces of about this size.
constexpr std::size_t kPiece = std::size_t{1} << 20;
// An index written afresh takes some 250 bytes a link (a leaf, and a share of a branch); each
// call leaves behind the branches it copied, a few kilobytes. Past this many bytes a link (and
// a megabyte more) it is written afresh from itself, which shrinks it to its live lines: about
// each time the session's links double, so that the copying costs each call a small, steady
// share.
constexpr std::uint64_t kOutgrownBase = std::uint64_t{1} << 20;
constexpr std::uint64_t kOutgrownPerLink = 2048;

// The trie of `specs` (sorted, each action once, sharing their first `depth` digits), written
// leaves first; its root. `spill` is called after each line.
ChainIndexRef put_trie(std::span<const ChainIndexSpec> specs, std::size_t depth, IndexLines& lines,
                       const Spill& spill) {
    ChainIndexNode node;
    if (specs.size() == 1) {
        node.spec = specs.front().spec;
        node.kind = specs.front().kind;
    } else {
        for (std::size_t first = 0; first < specs.size();) {
            const char digit = specs[first].spec[depth];
            std::size_t next = first + 1;
            while (next < specs.size() && specs[next].spec[depth] == digit) ++next;
            ChainIndexRef child = put_trie(specs.subspan(first, next - first), depth + 1, lines, spill);
            node.children.push_back({static_cast<std::uint32_t>(digit_of(digit)), child.at, std::move(child.blake3)});
            first = next;
        }
    }
    ChainIndexRef ref = lines.put(json::to_json(node));
    spill();
    return ref;
}

// A copy of the trie a commit leads to, under way: where its lines go, and how much more of
// the index it may read. A trie reaches each line once, and holds a leaf for each action spec
// of the chain, no more than its links: lines that reach one line from several, or more
// leaves, were written by no writer.
struct TrieCopy {
    int fd = -1;
    IndexLines& lines;
    const Spill& spill;
    std::uint64_t lines_left = 0;
    std::uint64_t leaves_left = 0;
    std::string digits;  // those leading to the node being copied
};

// The part of the trie under `ref` written again, leaves first, one path held at a time: the
// reference to its top. Each node fits where it is met (chain_index_lines::fits), so that
// the copy goes no deeper than an action spec's digits.
std::expected<ChainIndexRef, ChainIndexFault> copy_trie(TrieCopy& copy, const ChainIndexRef& ref,
                                                        std::uint64_t before, bool only_child) {
    if (copy.lines_left == 0) return std::unexpected(ChainIndexFault{});
    --copy.lines_left;
    auto node = read_node(copy.fd, ref, before);
    if (!node) return std::unexpected(node.error());
    if (!fits(*node, {copy.digits, only_child})) return std::unexpected(ChainIndexFault{});
    if (node->spec && copy.leaves_left-- == 0) return std::unexpected(ChainIndexFault{});
    const bool one_child = node->children.size() == 1;
    for (ChainIndexChild& child : node->children) {
        copy.digits.push_back(digit_char(child.digit));
        auto copied = copy_trie(copy, {child.at, child.blake3}, ref.at, one_child);
        copy.digits.pop_back();
        if (!copied) return copied;
        child.at = copied->at;
        child.blake3 = std::move(copied->blake3);
    }
    ChainIndexRef out = copy.lines.put(json::to_json(*node));
    copy.spill();
    return out;
}

// Writes the index `name` afresh: its form's line, then the lines `fill` puts (its commit
// last), a piece at a time, to "<name>.tmp.<pid>" (created exclusively), renamed over the
// index. `fill(lines, spill)` calls `spill` after each line and answers whether it put every
// line. Not synced. False when anything fails, with no temporary file left.
template <class Fill>
bool write_afresh(const platform::Folder& folder, const std::string& name, Fill&& fill) {
    const std::string temp = name + ".tmp." + std::to_string(::getpid());
    auto file = platform::create_fresh_at(folder, temp);
    if (!file) return false;
    bool written = true;
    IndexLines lines;
    const auto write = [&] {
        platform::fault::seam("chain-index-writing", "afresh");
        written = written && platform::write_all(file->get(), lines.bytes).has_value();
        lines.base += lines.bytes.size();
        lines.bytes.clear();
    };
    const Spill spill = [&] {
        if (lines.bytes.size() >= kPiece) write();
    };
    lines.bytes = form_line() + '\n';
    const bool filled = fill(lines, spill);
    if (filled) write();
    platform::fault::crash_point("chain-index-temp-written");
    if (!filled || !written || !platform::rename_at(folder, temp, name)) {
        (void)platform::remove_at(folder, temp);
        return false;
    }
    platform::fault::crash_point("chain-index-renamed");
    return true;
}

}  // namespace

bool ChainIndexFile::outgrown() const {
    return size_ > kOutgrownBase && (size_ - kOutgrownBase) / kOutgrownPerLink > commit_.links;
}

std::expected<bool, ChainIndexFault> ChainIndexFile::write_afresh(const SessionFiles& files) {
    const std::string name = index_name(session_key_hex(files.session_key));
    auto keys = operator_keys();
    bool read = keys.has_value();  // every line the commit leads to read as its writers write it
    const auto fill = [&](IndexLines& lines, const Spill& spill) {
        ChainIndexCommit commit = commit_;
        if (commit.specs) {
            // No line is shorter than a few dozen bytes.
            TrieCopy copy{file_.get(), lines, spill, commit_start_ / 32, commit.links, {}};
            auto root = copy_trie(copy, *commit.specs, commit_start_, false);
            read = root.has_value();
            if (!root) return false;
            commit.specs = std::move(*root);
        }
        commit.keys = put_keys(lines, std::nullopt, *keys);
        lines.put_commit(std::move(commit));
        return true;
    };
    if (read && pipeline::write_afresh(*files.folder, name, fill)) return true;
    if (read) return false;
    // A live line that no call looks up may stay as it is for good, and each call would then
    // append to a file that is never written afresh: it is dropped, and the next reader checks
    // the chain in full and writes the index afresh from it.
    (void)platform::remove_at(*files.folder, name);
    return std::unexpected(ChainIndexFault{});
}

void store_chain_index(const SessionFiles& files, std::vector<ChainIndexSpec> specs,
                       std::span<const std::string> keys, ChainIndexCommit commit) {
    for (const ChainIndexSpec& entry : specs)
        if (!indexable(entry.spec, entry.kind)) return;
    std::ranges::sort(specs, {}, &ChainIndexSpec::spec);
    if (std::ranges::adjacent_find(specs, {}, &ChainIndexSpec::spec) != specs.end()) return;
    write_afresh(*files.folder, index_name(session_key_hex(files.session_key)),
                 [&](IndexLines& lines, const Spill& spill) {
                     if (!specs.empty()) commit.specs = put_trie(specs, 0, lines, spill);
                     commit.keys = put_keys(lines, std::nullopt, keys);
                     commit.key_count = keys.size();
                     lines.put_commit(std::move(commit));
                     return true;
                 });
}

}  // namespace ozra::pipeline
