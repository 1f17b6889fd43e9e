#include "pipeline/chain_index.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "crypto/blake3_digest.hpp"
#include "pipeline/chain_line_bounds.hpp"
#include "pipeline/digested_file.hpp"
#include "platform/fault_points.hpp"
#include "platform/hex.hpp"

namespace ozra::pipeline {
namespace {

// The first line of every index of this form. A file that does not start with it (an
// earlier version's index, which was one JSON object) is not read.
struct ChainIndexForm {
    std::string form;
};

}  // namespace
}  // namespace ozra::pipeline

namespace ozra::json {

template <>
inline constexpr auto schema<pipeline::ChainIndexForm> =
    record<pipeline::ChainIndexForm>("ChainIndexForm", required("form", &pipeline::ChainIndexForm::form))
        .refuse_unknown_keys();

}  // namespace ozra::json

namespace ozra::pipeline {
namespace {

constexpr std::string_view kForm = "ozra-chain-index/v3";
constexpr std::string_view kCommitTag{"ozra-chain-index-commit/v3\0", 27};
constexpr std::string_view kLineTag{"ozra-chain-index-line/v3\0", 25};
constexpr std::string_view kAppendedTag{"ozra-chain-index-appended/v1\0", 29};

// No line of the index is longer than the chain line it came from (a key, a session id)
// and some more.
constexpr std::uint64_t kMaxLine = kMaxChainLineBytes + (std::uint64_t{1} << 16);
// How far back from the end a commit is looked for, and how many lines: beyond what a torn
// append leaves past the commit before it (the lines of one call, cut short).
constexpr std::uint64_t kMaxBack = kMaxLine + (std::uint64_t{1} << 20);
constexpr std::size_t kMaxTries = 4096;
constexpr std::uint64_t kFirstRead = 4096;
constexpr std::size_t kSpecDigits = 64;
// A fresh index is written in pieces of about this size.
constexpr std::size_t kPiece = std::size_t{1} << 20;
// An index written afresh takes some 250 bytes a link (a leaf, and a share of a branch); each
// call leaves behind the branches it copied, a few kilobytes. Past this many bytes a link (and
// a megabyte more) it is written afresh from itself, which shrinks it to its live lines: about
// each time the session's links double, so that the copying costs each call a small, steady
// share.
constexpr std::uint64_t kOutgrownBase = std::uint64_t{1} << 20;
constexpr std::uint64_t kOutgrownPerLink = 2048;

std::string index_name(std::string_view key_hex) { return std::string(key_hex) + ".index.json"; }

std::string form_line() { return json::to_json(ChainIndexForm{std::string(kForm)}); }

std::string line_digest(std::string_view line) {
    return crypto::to_hex(crypto::Blake3().update(kLineTag).update(line).finalize());
}

int digit_of(char c) { return platform::hex_digit_value(c); }

// The lines a call writes, and where they go in the file.
struct IndexLines {
    std::uint64_t base = 0;  // where `bytes` start in the file
    std::string bytes;

    ChainIndexRef put(std::string_view line) {
        ChainIndexRef ref{base + bytes.size(), line_digest(line)};
        bytes += line;
        bytes += '\n';
        return ref;
    }
    std::uint64_t end() const { return base + bytes.size(); }
};

// The line that starts at `at` and ends, its line feed included, at or before `before`, its
// line feed left out; nullopt when none does within kMaxLine bytes, or it cannot be read.
std::optional<std::string> line_at(int fd, std::uint64_t at, std::uint64_t before) {
    if (at >= before) return std::nullopt;
    const std::uint64_t most = std::min(before - at, kMaxLine + 1);
    std::uint64_t want = std::min(kFirstRead, most);
    std::string bytes;
    for (;;) {
        bytes.resize(static_cast<std::size_t>(want));
        auto got = platform::read_at(fd, at, bytes);
        if (!got) return std::nullopt;
        bytes.resize(*got);
        if (const std::size_t end = bytes.find('\n'); end != std::string::npos) {
            bytes.resize(end);
            return bytes;
        }
        if (*got < want || want == most) return std::nullopt;
        want = std::min(want * 4, most);
    }
}

// Whether a commit can stand for a chain at all: the parts of the bytes it covers fit
// together, its last line ends where they end, and it names no more keys than its links
// can show (two each at most: a signer, and a key a rotation hands on).
bool holds_together(const ChainIndexCommit& commit) {
    if (commit.hashed_length > commit.chain_length ||
        commit.appended_blake3.empty() != (commit.hashed_length == commit.chain_length))
        return false;
    if (commit.last_line.start >= commit.chain_length || !tail_fits(commit.last_line, commit.chain_length))
        return false;
    const bool too_many_keys = commit.key_count > commit.links && commit.key_count - commit.links > commit.links;
    if (commit.links == 0 || too_many_keys || commit.keys.has_value() != (commit.key_count > 0))
        return false;
    return true;
}

std::optional<ChainIndexCommit> read_commit(std::string_view line) {
    if (!digest_holds(kCommitTag, line)) return std::nullopt;
    auto commit = json::read_bytes<ChainIndexCommit>(line);
    if (!commit || !holds_together(*commit)) return std::nullopt;
    return std::move(*commit);
}

// Where the piece of `text` that ends at `end` (after its line feed, when it has one)
// starts: past the line feed before it; npos when `text` holds none before it.
std::size_t piece_start(std::string_view text, std::size_t end) {
    if (end > 0 && text[end - 1] == '\n') --end;
    if (end == 0) return std::string_view::npos;
    const std::size_t feed = text.rfind('\n', end - 1);
    return feed == std::string_view::npos ? feed : feed + 1;
}

struct FoundCommit {
    ChainIndexCommit commit;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The last line of the file's bytes from `from` to `size` that reads as a commit whose digest
// holds, looked for backwards from the end: a piece without a line feed at the end (an
// append cut short) and lines that are not commits are passed over, within kMaxBack bytes
// and kMaxTries pieces.
std::optional<FoundCommit> last_commit(int fd, std::uint64_t from, std::uint64_t size) {
    std::uint64_t scan_end = size;  // the pieces ending here and before are yet to be tried
    std::size_t tries = 0;
    for (std::uint64_t window = kFirstRead; scan_end > from;) {
        const std::uint64_t start = scan_end - std::min(window, scan_end - from);
        std::string bytes(static_cast<std::size_t>(scan_end - start), '\0');
        auto got = platform::read_at(fd, start, bytes);
        if (!got || *got != bytes.size()) return std::nullopt;
        std::string_view text = bytes;
        while (!text.empty()) {
            std::size_t begin = piece_start(text, text.size());
            if (begin == std::string_view::npos) {
                if (start > from) break;  // it starts before the window
                begin = 0;
            }
            if (text.back() == '\n') {
                if (auto commit = read_commit(text.substr(begin, text.size() - 1 - begin)))
                    return FoundCommit{std::move(*commit), start + begin, start + text.size()};
            }
            if (++tries > kMaxTries) return std::nullopt;
            text = text.substr(0, begin);
            scan_end = start + begin;
        }
        if (size - scan_end > kMaxBack || window >= kMaxBack) return std::nullopt;
        window = std::min(window * 4, kMaxBack);
    }
    return std::nullopt;
}

// Whether a node read has the shape of a leaf or of a branch whose children lie before it.
bool well_formed(const ChainIndexNode& node, std::uint64_t at) {
    if (node.spec || node.kind) {
        return node.spec && node.kind && node.children.empty() && platform::is_lower_hex_digest(*node.spec) &&
               *node.kind != records::ReceiptKind::KeyRotation;
    }
    if (node.children.empty()) return false;
    for (std::size_t k = 0; k < node.children.size(); ++k) {
        const ChainIndexChild& child = node.children[k];
        if (child.digit > 15 || (k > 0 && node.children[k - 1].digit >= child.digit) || child.at >= at ||
            !platform::is_lower_hex_digest(child.blake3))
            return false;
    }
    return true;
}

std::string commit_line(ChainIndexCommit commit) {
    commit.digest.clear();
    return with_digest(kCommitTag, json::to_json(commit));
}

// The list of `keys` after `previous`, each line naming the one before it; the last one's.
std::optional<ChainIndexRef> put_keys(IndexLines& lines, std::optional<ChainIndexRef> previous,
                                      std::span<const std::string> keys) {
    for (const std::string& key : keys) previous = lines.put(json::to_json(ChainIndexKey{key, std::move(previous)}));
    return previous;
}

using Spill = std::function<void()>;

// The trie of `specs` (sorted, each spec once, sharing their first `depth` digits), written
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

// The node whose line starts where `ref` says, before `before`, when it is the line `ref`
// names and has a node's shape.
std::expected<ChainIndexNode, ChainIndexFault> read_node(int fd, const ChainIndexRef& ref, std::uint64_t before) {
    if (ref.at >= before) return std::unexpected(ChainIndexFault{});
    const std::optional<std::string> line = line_at(fd, ref.at, before);
    if (!line || line_digest(*line) != ref.blake3) return std::unexpected(ChainIndexFault{});
    auto node = json::read_bytes<ChainIndexNode>(*line);
    if (!node || !well_formed(*node, ref.at)) return std::unexpected(ChainIndexFault{});
    return std::move(*node);
}

// The part of the trie under `ref` written again, leaves first, one path held at a time: the
// reference to its top. `budget` is how many more lines it may read: a trie reaches each line
// once, and lines that reach one line from several (written by no writer) would be read over
// and over.
std::expected<ChainIndexRef, ChainIndexFault> copy_trie(int fd, const ChainIndexRef& ref, std::uint64_t before,
                                                        IndexLines& lines, const Spill& spill, std::uint64_t& budget) {
    if (budget == 0) return std::unexpected(ChainIndexFault{});
    --budget;
    auto node = read_node(fd, ref, before);
    if (!node) return std::unexpected(node.error());
    for (ChainIndexChild& child : node->children) {
        auto copied = copy_trie(fd, {child.at, child.blake3}, ref.at, lines, spill, budget);
        if (!copied) return copied;
        child.at = copied->at;
        child.blake3 = std::move(copied->blake3);
    }
    ChainIndexRef out = lines.put(json::to_json(*node));
    spill();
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

// A place in the trie while a call changes it: a line as it stands, or a node made anew.
struct ChainIndexFile::Slot {
    std::optional<ChainIndexRef> stored;
    std::uint64_t before = 0;  // the stored line lies before this
    std::unique_ptr<Draft> draft;
};

struct ChainIndexFile::Draft {
    std::optional<ChainIndexSpec> leaf;
    std::array<Slot, 16> children;
};

std::string fold_appended_line(std::string_view fold, std::string_view line) {
    crypto::Blake3 hash;
    hash.update(kAppendedTag).update(fold).update(line);
    return crypto::to_hex(hash.finalize());
}

std::optional<ChainIndexFile> ChainIndexFile::open(const platform::Folder& chains, std::string_view key_hex,
                                                   bool append) {
    auto opened = platform::open_regular_file_at(chains, index_name(key_hex), append ? O_RDWR | O_APPEND : O_RDONLY);
    if (!opened || opened->links != 1) return std::nullopt;
    const int fd = opened->file.get();
    const std::string form = form_line();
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
                                                                           std::uint64_t before) {
    if (const auto known = nodes_.find(ref.at); known != nodes_.end()) {
        if (known->second.blake3 != ref.blake3) return std::unexpected(ChainIndexFault{});
        return &known->second.node;
    }
    auto node = read_node(file_.get(), ref, before);
    if (!node) return std::unexpected(node.error());
    return &nodes_.insert_or_assign(ref.at, ReadNode{ref.blake3, std::move(*node)}).first->second.node;
}

std::expected<std::optional<records::ReceiptKind>, ChainIndexFault> ChainIndexFile::latest_kind(
    std::string_view spec) {
    if (!commit_.specs || !platform::is_lower_hex_digest(spec)) return std::optional<records::ReceiptKind>();
    ChainIndexRef ref = *commit_.specs;
    std::uint64_t before = commit_start_;
    for (std::size_t depth = 0;; ++depth) {
        auto found = node(ref, before);
        if (!found) return std::unexpected(found.error());
        const ChainIndexNode& at = **found;
        if (at.spec) return at.spec == spec ? at.kind : std::nullopt;
        if (depth == kSpecDigits) return std::unexpected(ChainIndexFault{});
        const auto digit = static_cast<std::uint32_t>(digit_of(spec[depth]));
        const auto child = std::ranges::find(at.children, digit, &ChainIndexChild::digit);
        if (child == at.children.end()) return std::optional<records::ReceiptKind>();
        before = ref.at;
        ref = ChainIndexRef{child->at, child->blake3};
    }
}

std::expected<std::vector<std::string>, ChainIndexFault> ChainIndexFile::operator_keys() {
    std::vector<std::string> keys;
    std::optional<ChainIndexRef> ref = commit_.keys;
    std::uint64_t before = commit_start_;
    for (std::uint64_t count = 0; count < commit_.key_count; ++count) {
        if (!ref || ref->at >= before) return std::unexpected(ChainIndexFault{});
        const std::optional<std::string> line = line_at(file_.get(), ref->at, before);
        if (!line || line_digest(*line) != ref->blake3) return std::unexpected(ChainIndexFault{});
        auto key = json::read_bytes<ChainIndexKey>(*line);
        if (!key) return std::unexpected(ChainIndexFault{});
        keys.push_back(std::move(key->key));
        before = ref->at;
        ref = std::move(key->previous);
    }
    if (ref) return std::unexpected(ChainIndexFault{});
    std::ranges::reverse(keys);
    return keys;
}

bool ChainIndexFile::insert(Slot& slot, const ChainIndexSpec& change, std::size_t depth) {
    if (!slot.draft) {
        slot.draft = std::make_unique<Draft>();
        if (slot.stored) {
            auto stored = node(*slot.stored, slot.before);
            if (!stored) return false;
            const ChainIndexNode& was = **stored;
            if (was.spec && *was.spec != change.spec) {
                // The leaf moves down as it stands, under a branch that tells the two specs
                // apart further on.
                if (depth == kSpecDigits) return false;
                Slot& under = slot.draft->children[static_cast<std::size_t>(digit_of((*was.spec)[depth]))];
                under.stored = std::move(slot.stored);
                under.before = slot.before;
                slot.stored.reset();
                return insert(slot.draft->children[static_cast<std::size_t>(digit_of(change.spec[depth]))], change,
                              depth + 1);
            }
            if (was.spec) slot.draft->leaf = ChainIndexSpec{*was.spec, *was.kind};
            for (const ChainIndexChild& child : was.children) {
                Slot& under = slot.draft->children[child.digit];
                under.stored = ChainIndexRef{child.at, child.blake3};
                under.before = slot.stored->at;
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
        // The leaf moves down, under a branch that tells the two specs apart further on.
        if (depth == kSpecDigits) return false;
        std::unique_ptr<Draft> leaf = std::move(slot.draft);
        slot.draft = std::make_unique<Draft>();
        slot.draft->children[static_cast<std::size_t>(digit_of(leaf->leaf->spec[depth]))].draft = std::move(leaf);
    }
    if (depth == kSpecDigits) return false;
    return insert(slot.draft->children[static_cast<std::size_t>(digit_of(change.spec[depth]))], change, depth + 1);
}

namespace {

// Writes a changed part of the trie, leaves first: the reference to its top.
template <class Draft>
ChainIndexRef put_draft(Draft& draft, IndexLines& lines) {
    ChainIndexNode node;
    if (draft.leaf) {
        node.spec = draft.leaf->spec;
        node.kind = draft.leaf->kind;
    }
    for (std::uint32_t digit = 0; digit < draft.children.size(); ++digit) {
        auto& slot = draft.children[digit];
        std::optional<ChainIndexRef> child = slot.draft ? put_draft(*slot.draft, lines) : slot.stored;
        if (child) node.children.push_back({digit, child->at, std::move(child->blake3)});
    }
    return lines.put(json::to_json(node));
}

}  // namespace

bool ChainIndexFile::append(std::span<const ChainIndexSpec> changes, std::span<const std::string> new_keys,
                            ChainIndexCommit next) {
    for (const ChainIndexSpec& change : changes)
        if (!platform::is_lower_hex_digest(change.spec) || change.kind == records::ReceiptKind::KeyRotation)
            return false;
    Slot root{commit_.specs, commit_start_, nullptr};
    for (const ChainIndexSpec& change : changes)
        if (!insert(root, change, 0)) return false;
    IndexLines lines{end_, {}};
    next.specs = root.draft ? std::optional<ChainIndexRef>(put_draft(*root.draft, lines)) : root.stored;
    next.keys = put_keys(lines, commit_.keys, new_keys);
    next.key_count = commit_.key_count + new_keys.size();
    const std::uint64_t next_start = lines.end();
    lines.bytes += commit_line(next);
    lines.bytes += '\n';

    const int fd = file_.get();
    if (size_ != end_) {
        // What an append cut short left past the commit.
        if (!platform::truncate_file(fd, end_)) return false;
        platform::fault::crash_point("chain-index-cut");
        size_ = end_;
    }
    platform::fault::seam("chain-index-writing", "append");
    if (!platform::write_all(fd, lines.bytes)) {
        if (platform::truncate_file(fd, end_)) size_ = end_;
        return false;
    }
    platform::fault::crash_point("chain-index-appended");
    commit_ = std::move(next);
    commit_start_ = next_start;
    end_ = size_ = lines.end();
    return true;
}

bool ChainIndexFile::outgrown() const {
    return size_ > kOutgrownBase && (size_ - kOutgrownBase) / kOutgrownPerLink > commit_.links;
}

bool ChainIndexFile::write_afresh(const SessionFiles& files) {
    auto keys = operator_keys();
    if (!keys) return false;
    const int fd = file_.get();
    return pipeline::write_afresh(*files.folder, index_name(session_key_hex(files.session_key)),
                                  [&](IndexLines& lines, const Spill& spill) {
                                      ChainIndexCommit commit = commit_;
                                      // No line is shorter than a few dozen bytes.
                                      std::uint64_t budget = commit_start_ / 32;
                                      if (commit.specs) {
                                          auto root =
                                              copy_trie(fd, *commit.specs, commit_start_, lines, spill, budget);
                                          if (!root) return false;
                                          commit.specs = std::move(*root);
                                      }
                                      commit.keys = put_keys(lines, std::nullopt, *keys);
                                      lines.bytes += commit_line(std::move(commit));
                                      lines.bytes += '\n';
                                      return true;
                                  });
}

void store_chain_index(const SessionFiles& files, std::vector<ChainIndexSpec> specs,
                       std::span<const std::string> keys, ChainIndexCommit commit) {
    for (const ChainIndexSpec& entry : specs)
        if (!platform::is_lower_hex_digest(entry.spec) || entry.kind == records::ReceiptKind::KeyRotation) return;
    std::ranges::sort(specs, {}, &ChainIndexSpec::spec);
    if (std::ranges::adjacent_find(specs, {}, &ChainIndexSpec::spec) != specs.end()) return;
    write_afresh(*files.folder, index_name(session_key_hex(files.session_key)),
                 [&](IndexLines& lines, const Spill& spill) {
                     if (!specs.empty()) commit.specs = put_trie(specs, 0, lines, spill);
                     commit.keys = put_keys(lines, std::nullopt, keys);
                     commit.key_count = keys.size();
                     lines.bytes += commit_line(std::move(commit));
                     lines.bytes += '\n';
                     return true;
                 });
}

}  // namespace ozra::pipeline
