#include "pipeline/chain_index_lines.hpp"

#include <algorithm>
#include <utility>

#include "crypto/blake3_digest.hpp"
#include "keys/public_key_text.hpp"
#include "pipeline/chain_line_bounds.hpp"
#include "pipeline/digested_file.hpp"
#include "platform/hex.hpp"

namespace ozra::pipeline::chain_index_lines {
namespace {

struct ChainIndexForm {
    std::string form;
};

}  // namespace
}  // namespace ozra::pipeline::chain_index_lines

namespace ozra::json {

template <>
inline constexpr auto schema<pipeline::chain_index_lines::ChainIndexForm> =
    record<pipeline::chain_index_lines::ChainIndexForm>(
        "ChainIndexForm", required("form", &pipeline::chain_index_lines::ChainIndexForm::form))
        .refuse_unknown_keys();

}  // namespace ozra::json

namespace ozra::pipeline::chain_index_lines {
namespace {

constexpr std::string_view kForm = "ozra-chain-index/v3";
constexpr std::string_view kCommitTag{"ozra-chain-index-commit/v3\0", 27};
constexpr std::string_view kLineTag{"ozra-chain-index-line/v3\0", 25};

// No line of the index is longer than the chain line it came from (a key, a session id)
// and some more.
constexpr std::uint64_t kMaxLine = kMaxChainLineBytes + (std::uint64_t{1} << 16);
// How far back from the end a commit is looked for, and how many lines: beyond what a torn
// append leaves past the commit before it (the lines of one call, cut short).
constexpr std::uint64_t kMaxBack = kMaxLine + (std::uint64_t{1} << 20);
constexpr std::size_t kMaxTries = 4096;
constexpr std::uint64_t kFirstRead = 4096;
// No node's line is longer: a branch names 16 children at most, some 115 bytes each.
constexpr std::uint64_t kMaxNodeLine = 4096;
// No key's line is longer: the key's 44 characters and the reference to the line before
// it, 169 bytes at most.
constexpr std::uint64_t kMaxKeyLine = 256;

std::string line_digest(std::string_view line) {
    return crypto::to_hex(crypto::Blake3().update(kLineTag).update(line).finalize());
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

// The record a line holds, when the line is the very one a writer writes of it: one that
// reads but would be written otherwise (other spaces, members or escapes) came from no writer.
template <class T>
std::optional<T> read_as_written(std::string_view line) {
    auto value = json::read_bytes<T>(line);
    if (!value || json::to_json(*value) != line) return std::nullopt;
    return std::move(*value);
}

std::optional<ChainIndexCommit> read_commit(std::string_view line) {
    if (!digest_holds(kCommitTag, line)) return std::nullopt;
    auto commit = read_as_written<ChainIndexCommit>(line);
    if (!commit || !holds_together(*commit)) return std::nullopt;
    return commit;
}

// Where the piece of `text` that ends at `end` (after its line feed, when it has one)
// starts: past the line feed before it; npos when `text` holds none before it.
std::size_t piece_start(std::string_view text, std::size_t end) {
    if (end > 0 && text[end - 1] == '\n') --end;
    if (end == 0) return std::string_view::npos;
    const std::size_t feed = text.rfind('\n', end - 1);
    return feed == std::string_view::npos ? feed : feed + 1;
}

// Whether a node read has the shape of a leaf or of a branch whose children lie before it.
bool well_formed(const ChainIndexNode& node, std::uint64_t at) {
    if (node.spec || node.kind) {
        return node.spec && node.kind && node.children.empty() && indexable(*node.spec, *node.kind);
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

}  // namespace

std::string index_name(std::string_view key_hex) { return std::string(key_hex) + ".index.json"; }

std::string form_line() { return json::to_json(ChainIndexForm{std::string(kForm)}); }

int digit_of(char c) { return platform::hex_digit_value(c); }

char digit_char(std::uint32_t digit) { return "0123456789abcdef"[digit & 15]; }

bool indexable(std::string_view spec, records::ReceiptKind kind) {
    return platform::is_lower_hex_digest(spec) && kind != records::ReceiptKind::KeyRotation;
}

ChainIndexRef IndexLines::put(std::string_view line) {
    ChainIndexRef ref{base + bytes.size(), line_digest(line)};
    bytes += line;
    bytes += '\n';
    return ref;
}

std::uint64_t IndexLines::put_commit(ChainIndexCommit commit) {
    const std::uint64_t at = end();
    commit.digest.clear();
    bytes += with_digest(kCommitTag, json::to_json(commit));
    bytes += '\n';
    return at;
}

namespace {

// line_at for lines of at most `longest` bytes.
std::optional<std::string> line_within(int fd, std::uint64_t at, std::uint64_t before, std::uint64_t longest) {
    if (at >= before) return std::nullopt;
    const std::uint64_t most = std::min(before - at, longest + 1);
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

// The line `ref` names, of at most `longest` bytes, before `before`.
std::optional<std::string> named_line(int fd, const ChainIndexRef& ref, std::uint64_t before, std::uint64_t longest) {
    std::optional<std::string> line = line_within(fd, ref.at, before, longest);
    if (!line || !meets(ref, *line)) return std::nullopt;
    return line;
}

}  // namespace

std::optional<std::string> line_at(int fd, std::uint64_t at, std::uint64_t before) {
    return line_within(fd, at, before, kMaxLine);
}

bool meets(const ChainIndexRef& ref, std::string_view line) { return line_digest(line) == ref.blake3; }

std::expected<ChainIndexNode, ChainIndexFault> read_node(int fd, const ChainIndexRef& ref, std::uint64_t before) {
    const std::optional<std::string> line = named_line(fd, ref, before, kMaxNodeLine);
    auto node = line ? read_as_written<ChainIndexNode>(*line) : std::nullopt;
    if (!node || !well_formed(*node, ref.at)) return std::unexpected(ChainIndexFault{});
    return std::move(*node);
}

bool fits(const ChainIndexNode& node, NodePlace place) {
    if (!node.spec) return place.digits.size() < kSpecDigits;
    return !place.only_child && node.spec->starts_with(place.digits);
}

std::optional<ChainIndexKey> read_key(int fd, const ChainIndexRef& ref, std::uint64_t before) {
    const std::optional<std::string> line = named_line(fd, ref, before, kMaxKeyLine);
    auto key = line ? read_as_written<ChainIndexKey>(*line) : std::nullopt;
    // The writers list only keys as signers carry them (chain_operator_keys.hpp).
    if (!key || !keys::is_public_key_text(key->key)) return std::nullopt;
    return key;
}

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

std::optional<ChainIndexRef> put_keys(IndexLines& lines, std::optional<ChainIndexRef> previous,
                                      std::span<const std::string> keys) {
    for (const std::string& key : keys) previous = lines.put(json::to_json(ChainIndexKey{key, std::move(previous)}));
    return previous;
}

}  // namespace ozra::pipeline::chain_index_lines
