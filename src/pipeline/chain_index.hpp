#pragma once
// The chain index, "<key hex>.index.json" beside the session's cursor: how far the
// session's chain had verified when a writer last checked it or appended to it (the length
// of those bytes and what vouches for them) and where the session-chain rules stood there
// (the link state and the latest kind of each action spec), with the keys the chain showed in
// the operator's role (chain_operator_keys.hpp).
//
// The bytes are vouched for in two parts: a prefix that some reader hashed whole (its
// BLAKE3), and the lines that `process` appended after it without reading the chain (a
// fold of their BLAKE3, which an append extends without the bytes before it). A reader that
// hashes the chain hashes both parts again.
//
// It only ever saves work. The lifecycle writers trust it only while the chain still
// starts with exactly those bytes, recomputed from the chain on every use, and while its
// own digest holds; `process` trusts it without reading the chain while it names the link
// the session's cursor names, the chain file has its length and ends with its last line,
// read again (verified_chain.hpp); the decision-key check of another session takes its keys
// while the chain file has its length and ends with that line (chain_operator_keys.hpp). An
// index that is missing, unreadable, damaged or names other bytes is ignored and the chain
// is checked in full. Whoever can write the chain can write the index too, but
// such a writer can as well re-sign whole links with a key of its own, which the writers'
// check (it knows no key roots) accepts all the same: the index opens no new way past it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "pipeline/chain_tail.hpp"
#include "pipeline/session_files.hpp"
#include "records/content_enums.hpp"

namespace ozra::pipeline {

// One action spec and the kind of its latest link.
struct ChainIndexSpec {
    std::string spec;
    records::ReceiptKind kind = records::ReceiptKind::Action;
};

struct ChainIndex {
    std::uint64_t chain_length = 0;  // bytes of the chain file, ending with a line feed
    std::uint64_t hashed_length = 0;  // the first of them, hashed whole, ending a line
    std::string chain_blake3;        // BLAKE3 of those first bytes, hex
    std::string appended_blake3;     // the fold of the lines after them; empty for none
    std::uint64_t links = 0;         // receipts in them
    std::string genesis_session_id;  // of their first receipt
    std::string last_link;           // the link hash of their last receipt
    ChainTail last_line;             // where their last line starts, and its BLAKE3 (chain_tail.hpp)
    std::vector<ChainIndexSpec> specs;  // each spec once, in no particular order
    std::vector<std::string> operator_keys;  // in the order the chain first showed them
    std::string digest;              // written last; see below
};

// The most bytes an index file may hold: far above any index a chain can need (it holds
// the specs of some 600,000 actions), so that a planted file cannot make a reader take
// much memory.
inline constexpr std::uint64_t kChainIndexLimit = 64ull << 20;

// "<chains folder>/<key hex>.index.json".
std::string chain_index_path(const SessionFiles& files);

// The fold `appended_blake3` after one more line (its line feed included): BLAKE3 (hex) of
// the tag "ozra-chain-index-appended/v1" and a NUL byte, the fold so far (empty or 64
// digits) and the line.
std::string fold_appended_line(std::string_view fold, std::string_view line);

// The file holds the compact JSON of the index, and its digest is BLAKE3 (hex) of the tag
// "ozra-chain-index/v2" and a NUL byte followed by the file's bytes with the digest's own
// 64 digits left out (the JSON of the index with an empty digest), so that a reader checks
// it on the bytes it read.
//
// The stored index, when the file reads as one and its digest holds; nullopt otherwise,
// whatever the reason.
std::optional<ChainIndex> load_chain_index(const SessionFiles& files);

// The same for the session whose key's BLAKE3 hex is `key_hex`, in the chains folder; a
// file of more than `limit` bytes is not read.
std::optional<ChainIndex> load_chain_index_at(const platform::Folder& chains, std::string_view key_hex,
                                              std::uint64_t limit = kChainIndexLimit);

// Replaces the stored index with `index`, its digest set here: the bytes go to a temporary
// file ("<index path>.tmp.<pid>", created exclusively) renamed over the index. Not synced:
// an index lost or torn in a crash is simply not used. A failure leaves no temporary file
// and is not reported: the next reader checks the chain in full.
void store_chain_index(const SessionFiles& files, ChainIndex index);

}  // namespace ozra::pipeline

namespace ozra::json {

template <>
inline constexpr auto schema<pipeline::ChainIndexSpec> =
    record<pipeline::ChainIndexSpec>("ChainIndexSpec", required("spec", &pipeline::ChainIndexSpec::spec),
                                     required("kind", &pipeline::ChainIndexSpec::kind));

template <>
inline constexpr auto schema<pipeline::ChainIndex> =
    record<pipeline::ChainIndex>("ChainIndex", required("chain_length", &pipeline::ChainIndex::chain_length),
                                 required("hashed_length", &pipeline::ChainIndex::hashed_length),
                                 required("chain_blake3", &pipeline::ChainIndex::chain_blake3),
                                 required("appended_blake3", &pipeline::ChainIndex::appended_blake3),
                                 required("links", &pipeline::ChainIndex::links),
                                 required("genesis_session_id", &pipeline::ChainIndex::genesis_session_id),
                                 required("last_link", &pipeline::ChainIndex::last_link),
                                 required("last_line", &pipeline::ChainIndex::last_line),
                                 required("specs", &pipeline::ChainIndex::specs),
                                 required("operator_keys", &pipeline::ChainIndex::operator_keys),
                                 required("digest", &pipeline::ChainIndex::digest))
        .refuse_unknown_keys();

}  // namespace ozra::json
