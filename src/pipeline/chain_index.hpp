#pragma once
// The chain index, "<key hex>.index.json" beside the session's cursor: how far the
// session's chain had verified when a writer last checked it or appended to it (the length
// of those bytes and what vouches for them) and where the session-chain rules stood there
// (the link state and the latest kind of each action spec), with the keys the chain showed in
// the operator's role (chain_operator_keys.hpp).
//
// The file grows by appending: one JSON line each, a first line naming its form, then, for
// each call that moved it on, the lines that call changed and a commit that names the state
// (ChainIndexCommit). The latest kind of each action spec sits in a trie of hex digits (a
// branch picks a child by the next digit of the action's hash, a leaf holds one), the keys in a list
// from the latest back; a call appends a new leaf and new copies of the branches above it,
// the keys the chain showed since, and its commit, and leaves every earlier line as it was.
// So a call reads the commit at the file's end and the few lines on the way to the action specs
// it looks up, and writes some kilobytes, however long its session. The copies it leaves behind
// are dropped when the file is written afresh from its own live lines, once it has grown to
// many times their size; one whose live lines cannot all be copied is dropped instead.
//
// Every line but the first and the commits is reached by a reference (ChainIndexRef) that
// names where it starts and the BLAKE3 of its bytes, so that only the very line the writer
// wrote meets it; each reference points back, before the line that holds it. A commit
// carries its own digest over its bytes. A commit found at the end stands for the state it
// names, and every line it leads to for what that state holds.
//
// The bytes are vouched for in two parts: a prefix that some reader hashed whole (its
// BLAKE3), and the lines that `process` appended after it without reading the chain (a
// fold of their BLAKE3, which an append extends without the bytes before it). A reader that
// hashes the chain hashes both parts again.
//
// It only ever saves work. The lifecycle writers trust it only while the chain still starts
// with exactly those bytes, recomputed from the chain on every use; `process` trusts it without
// reading the chain while its commit names the link the session's cursor names, the chain file
// has its length and ends with its last line, read again (verified_chain.hpp); the decision-key
// check of another session takes its keys while the chain file has its length and ends with
// that line (chain_operator_keys.hpp). An index that is missing, of another form (an earlier
// version's), names other bytes, or whose end holds no whole commit near it, is ignored and the
// chain is checked in full; one whose lines do not meet the references that lead to them, or
// are not what its writers write where they are met, is ignored from there. So no walk of it
// goes further than its writers could have written: each line is the compact JSON they write of
// it; a branch stands above two action specs at least, before their last digit, so that its
// only child is never a leaf; a leaf's action spec starts with the digits that lead to it; no
// key is listed twice, and each is a key as a signer carries it (the strict base64 of 32
// bytes), so that the list takes some 170 bytes a key, two keys a link at most. Whoever can
// write the chain can write the index too, but such a writer can as well re-sign whole links
// with a key of its own, which the writers' check (it knows no key roots) accepts all the
// same: the index opens no new way past it.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/record.hpp"
#include "pipeline/chain_tail.hpp"
#include "pipeline/session_files.hpp"
#include "platform/file_handle.hpp"
#include "records/content_enums.hpp"

namespace ozra::pipeline {

// A line of the index: where it starts, and the BLAKE3 (hex) of the tag
// "ozra-chain-index-line/v3" and a NUL byte followed by its bytes, its line feed left out.
struct ChainIndexRef {
    std::uint64_t at = 0;
    std::string blake3;
};

// A branch's child: the hex digit (0 to 15) that leads to it, and the reference to it.
struct ChainIndexChild {
    std::uint32_t digit = 0;
    std::uint64_t at = 0;
    std::string blake3;

    bool operator==(const ChainIndexChild&) const = default;
};

// A node of the trie of action specs: a branch, its children in ascending digits; or a
// leaf, one action spec and the kind of its latest link.
struct ChainIndexNode {
    std::vector<ChainIndexChild> children;
    std::optional<std::string> spec;
    std::optional<records::ReceiptKind> kind;
};

// A key the chain showed in the operator's role, and the line of the key it first showed
// before it (none for the first).
struct ChainIndexKey {
    std::string key;
    std::optional<ChainIndexRef> previous;
};

// The state at one point of the chain.
struct ChainIndexCommit {
    std::uint64_t chain_length = 0;  // bytes of the chain file, ending with a line feed
    std::uint64_t hashed_length = 0;  // the first of them, hashed whole, ending a line
    std::string chain_blake3;        // BLAKE3 of those first bytes, hex
    std::string appended_blake3;     // the fold of the lines after them; empty for none
    std::uint64_t links = 0;         // receipts in them
    std::string genesis_session_id;  // of their first receipt
    std::string last_link;           // the link hash of their last receipt
    ChainTail last_line;             // where their last line starts, and its BLAKE3 (chain_tail.hpp)
    std::optional<ChainIndexRef> specs;  // the trie's root; none while no link names an action
    std::optional<ChainIndexRef> keys;   // the key the chain showed last; none for none
    std::uint64_t key_count = 0;
    std::string digest;  // written last: BLAKE3 (hex) of the tag "ozra-chain-index-commit/v3"
                         // and a NUL byte followed by the line with these 64 digits left out
};

// One action spec and the kind of its latest link.
struct ChainIndexSpec {
    std::string spec;
    records::ReceiptKind kind = records::ReceiptKind::Action;
};

// Failure to tell: a line a commit leads to could not be read, is not the one its reference
// names, or does not read as what it should be.
struct ChainIndexFault {};

// The fold `appended_blake3` after one more line (its line feed included): BLAKE3 (hex) of
// the tag "ozra-chain-index-appended/v1" and a NUL byte, the fold so far (empty or 64
// digits) and the line.
std::string fold_appended_line(std::string_view fold, std::string_view line);

// A session's index file as it stood when opened, at its last whole commit.
class ChainIndexFile {
public:
    // The index of the session whose key's BLAKE3 hex is `key_hex`, in the chains folder,
    // opened for reading, and with `append` for appending too (by a writer that holds the
    // session lock). Nullopt when there is none that serves: no file, something other than
    // a regular file with one name, another form, or no whole commit within the end's
    // reach (one torn further back than a call appends, or none at all).
    static std::optional<ChainIndexFile> open(const platform::Folder& chains, std::string_view key_hex, bool append);

    const ChainIndexCommit& commit() const { return commit_; }

    // The kind of the latest link of `spec` (64 hex digits) at the commit; nullopt inside
    // when no link had that action spec.
    std::expected<std::optional<records::ReceiptKind>, ChainIndexFault> latest_kind(std::string_view spec);

    // The keys the chain had shown in the operator's role at the commit, in the order it first
    // showed them.
    std::expected<std::vector<std::string>, ChainIndexFault> operator_keys();

    // Appends, in one write, what changed since the commit (each action's new latest kind, the
    // keys first shown since, in order) and `next`, whose `specs`, `keys` and `digest` members
    // are set here, as the new commit; bytes that a torn append left past the commit are cut
    // first. False when any of it fails (a line on the way cannot be read, a write fails):
    // what the failed write left is cut again where it can be, and a reader then finds the
    // commit it stood at. Not synced: a commit lost in a crash leaves the index behind the
    // chain, and the next reader takes it from an earlier commit or checks the chain in full.
    bool append(std::span<const ChainIndexSpec> changes, std::span<const std::string> new_keys,
                ChainIndexCommit next);

    // Whether the file holds many times what its commit's state takes written afresh: the
    // branches each call copied, left behind (some 2 KiB a link, and a megabyte more).
    bool outgrown() const;

    // Writes the session's index (this file) afresh from its commit: only the lines the commit
    // leads to, copied a path at a time, to a temporary file renamed over the index, as
    // store_chain_index does. True once written; false when a write fails: nothing changed.
    // A fault when a line the commit leads to does not read as its reference says or as its
    // writer would have written it there: the index is removed, so that the next reader checks
    // the chain in full and writes it afresh. After it, this no longer stands for the index
    // file: it is opened again.
    std::expected<bool, ChainIndexFault> write_afresh(const SessionFiles& files);

private:
    struct Slot;
    struct Draft;
    // A node read and checked, by where its line starts.
    struct ReadNode {
        std::string blake3;
        ChainIndexNode node;
    };

    ChainIndexFile() = default;
    bool insert(Slot& slot, const ChainIndexSpec& change, std::size_t depth);

    // The node `ref` names, before `before`, when it fits where it is met: after `digits`,
    // its branch's only child or not (chain_index_lines::fits).
    std::expected<const ChainIndexNode*, ChainIndexFault> node(const ChainIndexRef& ref, std::uint64_t before,
                                                               std::string_view digits, bool only_child);

    platform::FileHandle file_;
    std::uint64_t size_ = 0;          // the file's length when opened or last appended to
    std::uint64_t commit_start_ = 0;  // where the commit's line starts
    std::uint64_t end_ = 0;           // where it ends (its line feed included)
    ChainIndexCommit commit_;
    std::unordered_map<std::uint64_t, ReadNode> nodes_;
};

// Writes the session's index afresh: a trie of `specs` (each action once), the list of `keys`
// (in the order the chain first showed them) and `commit`, whose `specs`, `keys` and `digest`
// members are set here. The bytes go to a temporary file ("<index path>.tmp.<pid>", created
// exclusively) a piece at a time, then renamed over the index. Not synced. A failure leaves no
// temporary file and is not reported: the next reader checks the chain in full.
void store_chain_index(const SessionFiles& files, std::vector<ChainIndexSpec> specs,
                       std::span<const std::string> keys, ChainIndexCommit commit);

}  // namespace ozra::pipeline

namespace ozra::json {

template <>
inline constexpr auto schema<pipeline::ChainIndexRef> =
    record<pipeline::ChainIndexRef>("ChainIndexRef", required("at", &pipeline::ChainIndexRef::at),
                                    required("blake3", &pipeline::ChainIndexRef::blake3))
        .refuse_unknown_keys();

template <>
inline constexpr auto schema<pipeline::ChainIndexChild> =
    record<pipeline::ChainIndexChild>("ChainIndexChild", required("digit", &pipeline::ChainIndexChild::digit),
                                      required("at", &pipeline::ChainIndexChild::at),
                                      required("blake3", &pipeline::ChainIndexChild::blake3))
        .refuse_unknown_keys();

template <>
inline constexpr auto schema<pipeline::ChainIndexNode> =
    record<pipeline::ChainIndexNode>("ChainIndexNode",
                                     defaulted("children", &pipeline::ChainIndexNode::children).omit_when_default(),
                                     optional("spec", &pipeline::ChainIndexNode::spec),
                                     optional("kind", &pipeline::ChainIndexNode::kind))
        .refuse_unknown_keys();

template <>
inline constexpr auto schema<pipeline::ChainIndexKey> =
    record<pipeline::ChainIndexKey>("ChainIndexKey", required("key", &pipeline::ChainIndexKey::key),
                                    optional("previous", &pipeline::ChainIndexKey::previous))
        .refuse_unknown_keys();

template <>
inline constexpr auto schema<pipeline::ChainIndexCommit> =
    record<pipeline::ChainIndexCommit>(
        "ChainIndexCommit", required("chain_length", &pipeline::ChainIndexCommit::chain_length),
        required("hashed_length", &pipeline::ChainIndexCommit::hashed_length),
        required("chain_blake3", &pipeline::ChainIndexCommit::chain_blake3),
        required("appended_blake3", &pipeline::ChainIndexCommit::appended_blake3),
        required("links", &pipeline::ChainIndexCommit::links),
        required("genesis_session_id", &pipeline::ChainIndexCommit::genesis_session_id),
        required("last_link", &pipeline::ChainIndexCommit::last_link),
        required("last_line", &pipeline::ChainIndexCommit::last_line),
        optional("specs", &pipeline::ChainIndexCommit::specs), optional("keys", &pipeline::ChainIndexCommit::keys),
        required("key_count", &pipeline::ChainIndexCommit::key_count),
        required("digest", &pipeline::ChainIndexCommit::digest))
        .refuse_unknown_keys();

}  // namespace ozra::json
