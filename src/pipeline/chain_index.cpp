#include "pipeline/chain_index.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "crypto/blake3_digest.hpp"
#include "platform/file_handle.hpp"
#include "platform/path.hpp"

namespace ozra::pipeline {
namespace {

constexpr std::string_view kDigestTag{"ozra-chain-index/v1\0", 20};
constexpr std::string_view kAppendedTag{"ozra-chain-index-appended/v1\0", 29};

// Far above any index a chain can need, so that a planted file cannot make a reader take
// much memory: 64 MiB holds the specs of some 600,000 actions.
constexpr std::uint64_t kIndexLimit = 64ull << 20;

// The digest's 64 digits with the quotation mark and the brace that close the file.
constexpr std::size_t kDigitsAndEnd = 66;

// BLAKE3 (hex) of the tag and the index's text with the digest's digits left out, given as
// the text before them and the text after them.
std::string digest_of(std::string_view before, std::string_view after) {
    crypto::Blake3 hash;
    hash.update(kDigestTag).update(before).update(after);
    return crypto::to_hex(hash.finalize());
}

// Writes `bytes` to a file made at `path`. The name is predictable: whatever stands there
// already (a crashed writer's leftover, or something planted) is unlinked, never followed.
platform::OsResult<void> write_new(const platform::Folder& folder, const std::string& name, std::string_view bytes) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    auto file = platform::open_file_at(folder, name, kFlags, 0666);
    if (!file && file.error().already_exists()) {
        if (auto removed = platform::remove_at(folder, name); !removed) return std::unexpected(removed.error());
        file = platform::open_file_at(folder, name, kFlags, 0666);
    }
    if (!file) return std::unexpected(file.error());
    return platform::write_all(file->get(), bytes);
}

std::string index_name(const SessionFiles& files) { return session_key_hex(files.session_key) + ".index.json"; }

}  // namespace

std::string chain_index_path(const SessionFiles& files) {
    return platform::join_path(files.chains_dir, index_name(files));
}

std::string fold_appended_line(std::string_view fold, std::string_view line) {
    crypto::Blake3 hash;
    hash.update(kAppendedTag).update(fold).update(line);
    return crypto::to_hex(hash.finalize());
}

std::optional<ChainIndex> load_chain_index(const SessionFiles& files) {
    // Only a regular file is read: a FIFO planted here must not block, a device not stream.
    auto file = platform::open_regular_file_at(*files.folder, index_name(files), O_RDONLY);
    if (!file || file->size > kIndexLimit || file->links != 1) return std::nullopt;
    auto bytes = platform::read_from(file->file.get(), 0, file->size);
    if (!bytes) return std::nullopt;
    auto index = json::read_bytes<ChainIndex>(*bytes);
    if (!index || index->digest.size() != 64) return std::nullopt;
    // The two parts of the bytes it covers: the appended lines are there exactly when the
    // hashed prefix ends before the end.
    if (index->hashed_length > index->chain_length ||
        index->appended_blake3.empty() != (index->hashed_length == index->chain_length))
        return std::nullopt;
    const std::string_view text = *bytes;
    if (!text.ends_with(index->digest + "\"}")) return std::nullopt;
    if (digest_of(text.substr(0, text.size() - kDigitsAndEnd), "\"}") != index->digest) return std::nullopt;
    return std::move(*index);
}

void store_chain_index(const SessionFiles& files, ChainIndex index) {
    index.digest.clear();
    std::string text = json::to_json(index);  // ends with "digest":""}
    text.insert(text.size() - 2, digest_of(text, {}));
    const std::string name = index_name(files);
    const std::string temp = name + ".tmp." + std::to_string(::getpid());
    if (!write_new(*files.folder, temp, text) || !platform::rename_at(*files.folder, temp, name))
        (void)platform::remove_at(*files.folder, temp);
}

}  // namespace ozra::pipeline
