/*
 * Reads a session's chain index and appends to it. `open` accepts the file only if its first line
 * is the form line and a whole commit lies near its end, then keeps that commit and where it lies.
 * `latest_kind` and `operator_keys` walk from the commit down references that always point to
 * earlier bytes, checking each line's hash; trie nodes are fetched through `node`, which caches
 * them by offset. `append` builds a copy-on-write draft over the stored trie with `insert`, writes
 * the changed nodes leaves first, then the new keys and a commit, in a single write at `end_`.
 */
#include "pipeline/chain_index.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <unordered_set>
#include <utility>

#include "crypto/blake3_digest.hpp"
#include "pipeline/chain_index_lines.hpp"
#include "platform/fault_points.hpp"
#include "platform/hex.hpp"

namespace ozra::pipeline {
namespace {

using namespace chain_index_lines;

// The explicit length of 29 keeps the trailing NUL, so the hash sees the 28-byte tag followed by a
// NUL byte, as the header describes.
constexpr std::string_view kAppendedTag{"ozra-chain-index-appended/v1\0", 29};

}  // namespace

// A place in the trie while a call changes it: a line as it stands, or a node made anew.
struct ChainIndexFile::Slot {
    // Once `insert` gives a slot a draft, `stored` is reset, and the draft alone stands for the
    // node.
    std::optional<ChainIndexRef> stored;
    std::uint64_t before = 0;  // the stored line lies before this
    bool only_child = false;   // the stored line is the only child of the branch that names it
    std::unique_ptr<Draft> draft;
};

// A node being rebuilt: a leaf, or up to 16 children indexed by hex digit, each untouched, stored
// or itself a draft.
struct ChainIndexFile::Draft {
    std::optional<ChainIndexSpec> leaf;
    std::array<Slot, 16> children;
};

// Each appended line extends the fold without rereading earlier bytes: fold₂ = H(tag, fold₁,
// line₂), with fold₁ = H(tag, "", line₁).
std::string fold_appended_line(std::string_view fold, std::string_view line) {
    crypto::Blake3 hash;
    hash.update(kAppendedTag).update(fold).update(line);
    return crypto::to_hex(hash.finalize());
}

std::optional<ChainIndexFile> ChainIndexFile::open(const platform::Folder& chains, std::string_view key_hex,
                                                   bool append) {
    // O_APPEND makes every write land at the file's end; a file with more than one link is
    // refused.
    auto opened = platform::open_regular_file_at(chains, index_name(key_hex), append ? O_RDWR | O_APPEND : O_RDONLY);
    if (!opened || opened->links != 1) return std::nullopt;
    const int fd = opened->file.get();
    const std::string form = form_line();
    // The read stops at the form line's length plus its line feed, so a longer first line never
    // matches.
    const std::optional<std::string> first = line_at(fd, 0, std::min<std::uint64_t>(opened->size, form.size() + 1));
    if (!first || *first != form) return std::nullopt;
    auto found = last_commit(fd, form.size() + 1, opened->size);
    if (!found) return std::nullopt;
    ChainIndexFile index;
    index.file_ = std::move(opened->file);
    index.size_ = opened->size;
    index.commit_start_ = found->start;
    index.end_ = found->end;
    index.commit_ = std::move(found->commit);
    return index;
}

std::expected<const ChainIndexNode*, ChainIndexFault> ChainIndexFile::node(const ChainIndexRef& ref,
                                                                           std::uint64_t before,
                                                                           std::string_view digits, bool only_child) {
    // Every reference must point strictly before the line that holds it, so each walk moves
    // backwards and ends.
    if (ref.at >= before) return std::unexpected(ChainIndexFault{});
    const ChainIndexNode* found = nullptr;
    // A cached node is reused only if the reference names the same hash it was read with.
    if (const auto known = nodes_.find(ref.at); known != nodes_.end()) {
        if (known->second.blake3 != ref.blake3) return std::unexpected(ChainIndexFault{});
        found = &known->second.node;
    } else {
        auto node = read_node(file_.get(), ref, before);
        if (!node) return std::unexpected(node.error());
        found = &nodes_.insert_or_assign(ref.at, ReadNode{ref.blake3, std::move(*node)}).first->second.node;
    }
    // A line read before may be met at another place since: a leaf moved down by an append.
    if (!fits(*found, {digits, only_child})) return std::unexpected(ChainIndexFault{});
    return found;
}

std::expected<std::optional<records::ReceiptKind>, ChainIndexFault> ChainIndexFile::latest_kind(
    std::string_view spec) {
    // With no trie yet, or a spec that is not a lowercase hex digest, the answer is "no link", not
    // a fault.
    if (!commit_.specs || !platform::is_lower_hex_digest(spec)) return std::optional<records::ReceiptKind>();
    ChainIndexRef ref = *commit_.specs;
    std::uint64_t before = commit_start_;
    bool only_child = false;
    // A branch that fits where it is met lies above the action spec's last digit.
    for (std::size_t depth = 0;; ++depth) {
        auto found = node(ref, before, spec.substr(0, depth), only_child);
        if (!found) return std::unexpected(found.error());
        const ChainIndexNode& at = **found;
        // A leaf ends the walk: it answers only if its spec matches in full, since a leaf can
        // stand for a longer prefix than `depth`.
        if (at.spec) return at.spec == spec ? at.kind : std::nullopt;
        const auto digit = static_cast<std::uint32_t>(digit_of(spec[depth]));
        const auto child = std::ranges::find(at.children, digit, &ChainIndexChild::digit);
        if (child == at.children.end()) return std::optional<records::ReceiptKind>();
        // The child's fit check needs to know whether it is its branch's only child, which a
        // writer never makes a leaf.
        only_child = at.children.size() == 1;
        before = ref.at;
        ref = ChainIndexRef{child->at, child->blake3};
    }
}

std::expected<std::vector<std::string>, ChainIndexFault> ChainIndexFile::operator_keys() {
    std::vector<std::string> keys;
    std::unordered_set<std::string> listed;  // a writer lists each key once
    std::optional<ChainIndexRef> ref = commit_.keys;
    std::uint64_t before = commit_start_;
    // The list is walked newest first, exactly `key_count` steps, each step pointing further back.
    for (std::uint64_t count = 0; count < commit_.key_count; ++count) {
        if (!ref) return std::unexpected(ChainIndexFault{});
        auto key = read_key(file_.get(), *ref, before);
        if (!key || !listed.insert(key->key).second) return std::unexpected(ChainIndexFault{});
        keys.push_back(std::move(key->key));
        before = ref->at;
        ref = std::move(key->previous);
    }
    // A list that goes on past `key_count` entries is a fault.
    if (ref) return std::unexpected(ChainIndexFault{});
    std::ranges::reverse(keys);
    return keys;
}

// Copy-on-write insertion: a stored node is read once and turned into a draft whose children still
// point at stored lines. Example: the slot holds a stored leaf "ab…" and the change is "ac…" at
// depth 1; the leaf moves under child 'b' and the change goes into child 'c' at depth 2.
bool ChainIndexFile::insert(Slot& slot, const ChainIndexSpec& change, std::size_t depth) {
    if (!slot.draft) {
        slot.draft = std::make_unique<Draft>();
        if (slot.stored) {
            auto stored = node(*slot.stored, slot.before, std::string_view(change.spec).substr(0, depth),
                               slot.only_child);
            if (!stored) return false;
            const ChainIndexNode& was = **stored;
            if (was.spec && *was.spec != change.spec) {
                // The leaf moves down as it stands, under a branch that tells the two action
                // specs apart further on.
                if (depth == kSpecDigits) return false;
                // The moved leaf keeps `only_child` false, because the new branch gets a second
                // child.
                Slot& under = slot.draft->children[static_cast<std::size_t>(digit_of((*was.spec)[depth]))];
                under.stored = std::move(slot.stored);
                under.before = slot.before;
                slot.stored.reset();
                return insert(slot.draft->children[static_cast<std::size_t>(digit_of(change.spec[depth]))], change,
                              depth + 1);
            }
            // A stored leaf with the same spec becomes a draft leaf, and the code below then
            // replaces its kind.
            if (was.spec) slot.draft->leaf = ChainIndexSpec{*was.spec, *was.kind};
            for (const ChainIndexChild& child : was.children) {
                Slot& under = slot.draft->children[child.digit];
                under.stored = ChainIndexRef{child.at, child.blake3};
                // A stored node's children lie before the node's own line.
                under.before = slot.stored->at;
                under.only_child = was.children.size() == 1;
            }
            slot.stored.reset();
        } else {
            slot.draft->leaf = change;
            return true;
        }
    }
    if (slot.draft->leaf) {
        if (slot.draft->leaf->spec == change.spec) {
            slot.draft->leaf->kind = change.kind;
            return true;
        }
        // The leaf moves down, under a branch that tells the two action specs apart further on.
        if (depth == kSpecDigits) return false;
        std::unique_ptr<Draft> leaf = std::move(slot.draft);
        slot.draft = std::make_unique<Draft>();
        // The old draft leaf becomes a child of a fresh branch, and the change is placed next to
        // it below.
        slot.draft->children[static_cast<std::size_t>(digit_of(leaf->leaf->spec[depth]))].draft = std::move(leaf);
    }
    if (depth == kSpecDigits) return false;
    return insert(slot.draft->children[static_cast<std::size_t>(digit_of(change.spec[depth]))], change, depth + 1);
}

namespace {

// Writes a changed part of the trie, leaves first: the reference to its top.
template <class Draft>
ChainIndexRef put_draft(Draft& draft, IndexLines& lines) {
    // Children are written before their parent, so each reference points back, as readers require.
    ChainIndexNode node;
    if (draft.leaf) {
        node.spec = draft.leaf->spec;
        node.kind = draft.leaf->kind;
    }
    for (std::uint32_t digit = 0; digit < draft.children.size(); ++digit) {
        auto& slot = draft.children[digit];
        // An untouched slot keeps its stored reference, so that subtree is neither reread nor
        // copied.
        std::optional<ChainIndexRef> child = slot.draft ? put_draft(*slot.draft, lines) : slot.stored;
        if (child) node.children.push_back({digit, child->at, std::move(child->blake3)});
    }
    return lines.put(json::to_json(node));
}

}  // namespace

bool ChainIndexFile::append(std::span<const ChainIndexSpec> changes, std::span<const std::string> new_keys,
                            ChainIndexCommit next) {
    // Every change is checked before anything is built.
    for (const ChainIndexSpec& change : changes)
        if (!indexable(change.spec, change.kind)) return false;
    Slot root{commit_.specs, commit_start_, false, nullptr};
    for (const ChainIndexSpec& change : changes)
        if (!insert(root, change, 0)) return false;
    // Offsets are counted from `end_`, where the new lines will land once any torn tail is cut.
    IndexLines lines{end_, {}};
    // With no changes, the commit keeps the current root.
    next.specs = root.draft ? std::optional<ChainIndexRef>(put_draft(*root.draft, lines)) : root.stored;
    next.keys = put_keys(lines, commit_.keys, new_keys);
    next.key_count = commit_.key_count + new_keys.size();
    const std::uint64_t next_start = lines.put_commit(next);

    const int fd = file_.get();
    // A larger file means an earlier append left bytes after the commit; they are cut so that the
    // new lines start at `end_`.
    if (size_ != end_) {
        // What an append cut short left past the commit.
        if (!platform::truncate_file(fd, end_)) return false;
        platform::fault::crash_point("chain-index-cut");
        size_ = end_;
    }
    platform::fault::seam("chain-index-writing", "append");
    if (!platform::write_all(fd, lines.bytes)) {
        // After a failed write, `size_` is lowered only if the cut itself succeeded.
        if (platform::truncate_file(fd, end_)) size_ = end_;
        return false;
    }
    platform::fault::crash_point("chain-index-appended");
    // State moves only after a whole write; cached nodes stay valid because earlier lines are
    // never changed.
    commit_ = std::move(next);
    commit_start_ = next_start;
    end_ = size_ = lines.end();
    return true;
}

}  // namespace ozra::pipeline
