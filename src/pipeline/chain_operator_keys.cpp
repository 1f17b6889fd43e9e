#include "pipeline/chain_operator_keys.hpp"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "crypto/blake3_digest.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "keys/public_key_text.hpp"
#include "pipeline/chain_file.hpp"
#include "pipeline/chain_index.hpp"
#include "pipeline/chain_line_bounds.hpp"
#include "pipeline/chain_stream.hpp"
#include "protocol/lifecycle_link.hpp"

namespace ozra::pipeline {
namespace {

// What the keys of a chain line are read from: its receipt's signed content, its signatures
// and its algorithm, which verification reads. Its other members (transparency proofs, which
// nothing signs and nothing here reads) are skipped without being built.
struct SignedReceipt {
    std::string alg;
    records::ActionContent content;
    std::vector<records::SignatureEntry> signatures;
};

}  // namespace
}  // namespace ozra::pipeline

namespace ozra::json {

template <>
inline constexpr auto schema<pipeline::SignedReceipt> =
    record<pipeline::SignedReceipt>("ActionReceipt", required("alg", &pipeline::SignedReceipt::alg),
                                    required("content", &pipeline::SignedReceipt::content),
                                    required("signatures", &pipeline::SignedReceipt::signatures));

}  // namespace ozra::json

namespace ozra::pipeline {

ChainOperatorKeys::ChainOperatorKeys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) add(key);
}

void ChainOperatorKeys::add(const std::string& key) {
    // Only a key as a signer carries it can ever be a decision key, whose refusal is what the
    // list is for: a text of any other shape would refuse nothing, and is not listed, so that
    // the list, and a chain index that stores it, holds some 44 bytes a key.
    if (known_.contains(key) || !keys::is_public_key_text(key)) return;
    known_.insert(key);
    keys_.push_back(key);
}

void ChainOperatorKeys::take(const records::ActionReceipt& link, const protocol::SessionReceiptCheck& checked) {
    const records::ActionContent& content = link.content;
    if (checked.finding || protocol::lifecycle_signing_domain(content).decision_signed) return;
    if (const records::SignatureEntry* signer = protocol::role_signer(link, checked)) add(signer->public_key);
    if (content.kind == records::ReceiptKind::KeyRotation && content.key_rotation &&
        content.key_rotation->role == records::RotationRole::Producer)
        add(content.key_rotation->incoming_public_key);
}

platform::OsResult<ChainKeysRead> read_chain_operator_keys(const platform::Folder& chains, std::string_view key_hex,
                                                           std::uint64_t length, std::uint64_t covered) {
    ChainKeysRead out;
    out.tail = chain_tail(0, {});
    if (length == 0) return out;
    auto file = platform::open_regular_file_at(chains, std::string(key_hex) + ".jsonl", O_RDONLY);
    if (!file) return std::unexpected(std::move(file.error()));
    const int fd = file->file.get();
    if (std::optional<ChainIndexFile> index = ChainIndexFile::open(chains, key_hex, false)) {
        const ChainIndexCommit& commit = index->commit();
        if (commit.chain_length == length && tail_holds(fd, commit.last_line, length)) {
            if (auto keys = index->operator_keys()) {
                out.keys = ChainOperatorKeys(*keys);
                out.length = out.lines_end = length;
                out.tail = commit.last_line;
                return out;
            }
        }
    }
    std::uint64_t number = 0;  // of the complete lines
    // The keys of one line; why it does not read, else.
    const auto keys_of = [&](std::optional<std::string_view> line) -> std::optional<std::string> {
        if (!line) return "is longer than 64 MiB";
        const std::optional<std::string_view> text = chain_line_text(*line);
        if (!text) return "is not UTF-8";
        if (text->empty()) return std::nullopt;
        if (chain_line_values(*text) > kMaxChainLineValues)
            return "holds more than " + std::to_string(kMaxChainLineValues) +
                   " JSON values outside its transparency proofs";
        auto read = json::read_text<SignedReceipt>(*text);
        if (!read) return "does not read as a receipt: " + read.error().text();
        const records::ActionReceipt link{std::move(read->alg), std::move(read->content),
                                          std::move(read->signatures), {}};
        out.keys.take(link, protocol::check_session_receipt(link));
        return std::nullopt;
    };
    // The final bytes read (from the start of the last complete line), hashed as they come:
    // every byte goes into the current line's hash and the final bytes' one, and a line that
    // ends makes its own hash the final bytes' one.
    std::uint64_t piece_start = 0;  // where the line under way starts
    std::uint64_t tail_start = 0;
    crypto::Blake3 piece;
    crypto::Blake3 tail;
    const auto raw = [&](std::string_view bytes) {
        piece.update(bytes);
        tail.update(bytes);
    };
    const auto take = [&](std::optional<std::string_view> line, bool ended, std::uint64_t next) {
        if (ended) {
            tail = piece;
            tail_start = piece_start;
            piece = crypto::Blake3();
        }
        piece_start = next;
        if (out.unread) return;
        std::optional<std::string> why = keys_of(line);
        // A last piece without a line feed is what an append that died part-way left, or
        // one still under way: never a line.
        if (!ended) return;
        ++number;
        out.lines_end = next;
        if (!why) return;
        if (next <= covered) {
            out.whole = false;
        } else {
            out.unread = UnreadChainLine{number, std::move(*why)};
        }
    };
    auto read = read_chain_file_lines(fd, length, kMaxChainLineBytes, take, raw);
    if (!read) return std::unexpected(std::move(read.error()));
    out.length = *read;
    out.tail = ChainTail{tail_start, crypto::to_hex(tail.finalize())};
    return out;
}

}  // namespace ozra::pipeline
