#pragma once
// The lines of a chain index file (chain_index.hpp) as its readers and writers meet them: the
// file's name and its first line, a line read at the place a reference names and checked
// against it, the last whole commit near the end, and the lines a call puts, each with the
// reference that names it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pipeline/chain_index.hpp"

namespace ozra::pipeline::chain_index_lines {

// An action spec's 64 hex digits, each picking a branch's child.
inline constexpr std::size_t kSpecDigits = 64;

// "<key hex>.index.json".
std::string index_name(std::string_view key_hex);

// The first line of every index of this form: {"form":"ozra-chain-index/v3"}. A file that
// does not start with it (an earlier version's index, which was one JSON object) is not read.
std::string form_line();

// The value of a lowercase hex digit, and the digit of a value (0 to 15).
int digit_of(char c);
char digit_char(std::uint32_t digit);

// Whether an action spec and the kind of its latest link can stand in the trie: 64 lowercase
// hex digits, and a kind that is ever the latest of one (never a key rotation).
bool indexable(std::string_view spec, records::ReceiptKind kind);

// The lines a call writes, and where they go in the file.
struct IndexLines {
    std::uint64_t base = 0;  // where `bytes` start in the file
    std::string bytes;

    // Puts one line (its line feed added): the reference to it.
    ChainIndexRef put(std::string_view line);
    // Puts the line of `commit`, its digest set: where it starts.
    std::uint64_t put_commit(ChainIndexCommit commit);
    std::uint64_t end() const { return base + bytes.size(); }
};

// Called after each line a whole index is written with, so that it goes out a piece at a time.
using Spill = std::function<void()>;

// The line that starts at `at` and ends, its line feed included, at or before `before`, its
// line feed left out; nullopt when none does within the longest line an index holds, or it
// cannot be read.
std::optional<std::string> line_at(int fd, std::uint64_t at, std::uint64_t before);

// Whether `line` is the line `ref` names.
bool meets(const ChainIndexRef& ref, std::string_view line);

// The node whose line starts where `ref` says, before `before`, when it is the line `ref`
// names, written as a writer writes a node: a leaf, or a branch whose children lie before it.
std::expected<ChainIndexNode, ChainIndexFault> read_node(int fd, const ChainIndexRef& ref, std::uint64_t before);

// Where a node is met on the way down the trie: the digits that lead to it from the root, and
// whether it is its branch's only child.
struct NodePlace {
    std::string_view digits;
    bool only_child = false;
};

// Whether a node can stand where it is met, as its writers place nodes: a branch stands above
// two action specs or more, which share its digits and differ further on, so it is met before
// an action spec's last digit; a leaf holds an action spec that starts with the digits leading
// to it, and is never a branch's only child (one action spec below a branch would stand there
// as a leaf).
bool fits(const ChainIndexNode& node, NodePlace place);

// The key whose line starts where `ref` says, before `before`, when it is the line `ref` names,
// written as a writer writes a key: a key as a signer carries it (the strict base64 of 32
// bytes, 44 characters), the only kind its writers list, so that no key line is read past
// the few hundred bytes such a line takes.
std::optional<ChainIndexKey> read_key(int fd, const ChainIndexRef& ref, std::uint64_t before);

struct FoundCommit {
    ChainIndexCommit commit;
    std::uint64_t start = 0;  // where its line starts
    std::uint64_t end = 0;    // where it ends, its line feed included
};

// The last line of the file's bytes from `from` to `size` that reads as a commit whose digest
// holds and whose parts fit together, looked for backwards from the end: a piece without a
// line feed at the end (an append cut short) and lines that are not commits are passed over,
// within a bounded reach.
std::optional<FoundCommit> last_commit(int fd, std::uint64_t from, std::uint64_t size);

// The list of `keys` after `previous`, each line naming the one before it: the last one's.
std::optional<ChainIndexRef> put_keys(IndexLines& lines, std::optional<ChainIndexRef> previous,
                                      std::span<const std::string> keys);

}  // namespace ozra::pipeline::chain_index_lines
