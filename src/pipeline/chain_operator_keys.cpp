#include "pipeline/chain_operator_keys.hpp"

#include <fcntl.h>

#include <algorithm>
#include <optional>

#include "pipeline/chain_file.hpp"
#include "pipeline/chain_index.hpp"
#include "pipeline/chain_stream.hpp"
#include "protocol/lifecycle_link.hpp"

namespace ozra::pipeline {
namespace {

// An index holds far less than the chain it describes (a few dozen bytes for each key and
// action spec, each shown by a link of hundreds): a larger one than this past the chain's
// length is planted, and not read.
constexpr std::uint64_t kIndexPastChain = 64 << 10;
// The longest line read as a receipt, as the offline verifier has it.
constexpr std::size_t kLongestLine = std::size_t{64} << 20;

}  // namespace

ChainOperatorKeys::ChainOperatorKeys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) add(key);
}

void ChainOperatorKeys::add(const std::string& key) {
    if (known_.insert(key).second) keys_.push_back(key);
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
                                                           std::uint64_t length) {
    ChainKeysRead out;
    if (length == 0) return out;
    const std::optional<ChainIndex> index =
        load_chain_index_at(chains, key_hex, std::min(kChainIndexLimit, length + kIndexPastChain));
    if (index && index->chain_length == length) {
        out.keys = ChainOperatorKeys(index->operator_keys);
        return out;
    }
    auto file = platform::open_regular_file_at(chains, std::string(key_hex) + ".jsonl", O_RDONLY);
    if (!file) return std::unexpected(std::move(file.error()));
    const auto take = [&](std::optional<std::string_view> line, bool ended) {
        if (line) {
            auto receipt = read_chain_line(*line);
            if (receipt) {
                if (*receipt) out.keys.take(**receipt, protocol::check_session_receipt(**receipt));
                return;
            }
        }
        // No receipt: a line passed over, or a torn last piece, which no reader counts.
        if (ended) out.whole = false;
    };
    auto read = read_chain_file_lines(file->file.get(), length, kLongestLine, take);
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

}  // namespace ozra::pipeline
