#include "pipeline/chain_index.hpp"

#include <string_view>
#include <utility>

#include "crypto/blake3_digest.hpp"
#include "pipeline/digested_file.hpp"
#include "platform/path.hpp"

namespace ozra::pipeline {
namespace {

// An index of the first form, which named no last line, is not read: its length alone
// stood for the chain.
constexpr std::string_view kDigestTag{"ozra-chain-index/v2\0", 20};
constexpr std::string_view kAppendedTag{"ozra-chain-index-appended/v1\0", 29};

std::string index_name(std::string_view key_hex) { return std::string(key_hex) + ".index.json"; }

}  // namespace

std::string chain_index_path(const SessionFiles& files) {
    return platform::join_path(files.chains_dir, index_name(session_key_hex(files.session_key)));
}

std::string fold_appended_line(std::string_view fold, std::string_view line) {
    crypto::Blake3 hash;
    hash.update(kAppendedTag).update(fold).update(line);
    return crypto::to_hex(hash.finalize());
}

std::optional<ChainIndex> load_chain_index(const SessionFiles& files) {
    return load_chain_index_at(*files.folder, session_key_hex(files.session_key));
}

std::optional<ChainIndex> load_chain_index_at(const platform::Folder& chains, std::string_view key_hex,
                                              std::uint64_t limit) {
    auto index = load_digested_record<ChainIndex>(chains, index_name(key_hex), kDigestTag, limit);
    if (!index || index->digest.size() != 64) return std::nullopt;
    // The two parts of the bytes it covers: the appended lines are there exactly when the
    // hashed prefix ends before the end.
    if (index->hashed_length > index->chain_length ||
        index->appended_blake3.empty() != (index->hashed_length == index->chain_length))
        return std::nullopt;
    // Its last line ends where the bytes it covers end, and holds one byte at least.
    if (index->last_line.start >= index->chain_length || !tail_fits(index->last_line, index->chain_length))
        return std::nullopt;
    return index;
}

void store_chain_index(const SessionFiles& files, ChainIndex index) {
    store_digested_record(*files.folder, index_name(session_key_hex(files.session_key)), kDigestTag, std::move(index));
}

}  // namespace ozra::pipeline
