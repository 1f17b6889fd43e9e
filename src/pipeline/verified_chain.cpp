#include "pipeline/verified_chain.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "pipeline/chain_file.hpp"
#include "pipeline/chain_index.hpp"
#include "protocol/chain_outcome_text.hpp"

namespace ozra::pipeline {
namespace {

protocol::SessionChainState state_of(const ChainIndex& index) {
    protocol::SessionChainState state{{index.links, index.genesis_session_id, index.last_link}, {}};
    state.specs.reserve(index.specs.size());
    for (const ChainIndexSpec& entry : index.specs) state.specs.emplace_back(entry.spec, entry.kind);
    return state;
}

ChainIndex index_of(protocol::SessionChainState state, std::uint64_t length, std::string blake3) {
    ChainIndex index;
    index.chain_length = length;
    index.chain_blake3 = std::move(blake3);
    index.links = state.links.length;
    index.genesis_session_id = std::move(state.links.genesis_session_id);
    index.last_link = std::move(state.links.previous_link);
    index.specs.reserve(state.specs.size());
    for (auto& [spec, kind] : state.specs) index.specs.push_back({std::move(spec), kind});
    return index;
}

// The length of the chain prefix the stored index names, when the text is that long and
// a line ends there; 0 otherwise.
std::uint64_t named_prefix(const std::optional<ChainIndex>& index, std::string_view text) {
    if (!index || index->chain_length == 0 || index->chain_length > text.size()) return 0;
    return text[index->chain_length - 1] == '\n' ? index->chain_length : 0;
}

// The last receipt in whole lines of chain text, found from the end; nullopt when the text
// holds none.
std::expected<std::optional<records::ActionReceipt>, std::string> last_receipt_of(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end >= 2 ? text.rfind('\n', end - 2) : std::string_view::npos;
        start = start == std::string_view::npos ? 0 : start + 1;
        std::optional<records::ActionReceipt> last;
        auto parsed = parse_chain_lines(text.substr(start, end - start),
                                        [&](records::ActionReceipt&& receipt) { last = std::move(receipt); });
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        if (last) return last;
        end = start;
    }
    return std::optional<records::ActionReceipt>();
}

}  // namespace

std::optional<std::string> chain_fault(const protocol::ChainOutcome& verdict) {
    if (verdict.is<protocol::ChainOutcome::Valid>()) return std::nullopt;
    return protocol::chain_outcome_debug(verdict);
}

std::expected<VerifiedChain, std::string> read_verified_chain(const SessionFiles& files, ChainParts parts) {
    auto bytes = read_chain_bytes(files.chains_dir, files.session_key);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    VerifiedChain chain;
    if (!*bytes) {
        chain.index_current = true;  // nothing to index
        return chain;
    }
    const std::string_view text = **bytes;
    chain.file_length = text.size();
    chain.ends_line = text.empty() || text.back() == '\n';

    // The index vouches for the bytes it names when they hash as it says, now.
    const std::optional<ChainIndex> index = load_chain_index(files);
    const std::uint64_t named = named_prefix(index, text);
    chain.file_hash.update(text.substr(0, named));
    std::uint64_t vouched = 0;
    if (named > 0 && crypto::to_hex(chain.file_hash.finalize()) == index->chain_blake3) {
        if (auto restored = protocol::SessionChainVerifier::from_state(state_of(*index))) {
            chain.verifier = std::move(*restored);
            vouched = named;
        }
    }
    chain.file_hash.update(text.substr(named));
    chain.index_current = vouched == text.size();

    if (vouched > 0 && parts == ChainParts::All) {
        auto parsed = parse_chain_lines(text.substr(0, vouched), [&](records::ActionReceipt&& receipt) {
            chain.receipts.push_back(std::move(receipt));
        });
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        if (chain.receipts.size() != index->links) {
            // Not the chain the index describes after all: verified in full.
            chain.verifier = {};
            for (const records::ActionReceipt& receipt : chain.receipts) chain.verifier.add(receipt);
            chain.index_current = false;
        }
    }

    bool past_vouched = false;
    auto parsed = parse_chain_lines(text.substr(vouched), [&](records::ActionReceipt&& receipt) {
        chain.verifier.add(receipt);
        past_vouched = true;
        if (parts == ChainParts::All) {
            chain.receipts.push_back(std::move(receipt));
        } else if (parts == ChainParts::Last) {
            chain.receipts.clear();
            chain.receipts.push_back(std::move(receipt));
        }
    });
    if (!parsed) return std::unexpected(std::move(parsed.error()));

    if (parts == ChainParts::Last && !past_vouched && vouched > 0) {
        auto last = last_receipt_of(text.substr(0, vouched));
        if (!last) return std::unexpected(std::move(last.error()));
        if (*last) chain.receipts.push_back(std::move(**last));
    }
    return chain;
}

void remember_chain(const SessionFiles& files, const VerifiedChain& chain) {
    if (chain.index_current || !chain.ends_line) return;
    auto state = chain.verifier.state();
    if (!state || state->links.length == 0) return;
    store_chain_index(files, index_of(std::move(*state), chain.file_length, crypto::to_hex(chain.file_hash.finalize())));
}

void remember_appended(const SessionFiles& files, VerifiedChain& chain, const records::ActionReceipt& link) {
    chain.verifier.add(link);
    std::string line = records::write_action_receipt_json(link);
    line += '\n';
    chain.file_hash.update(line);
    chain.file_length += line.size();
    chain.index_current = false;
    remember_chain(files, chain);
}

}  // namespace ozra::pipeline
