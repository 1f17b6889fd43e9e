#include "pipeline/verified_chain.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/chain_file.hpp"
#include "pipeline/chain_index.hpp"
#include "platform/file_handle.hpp"
#include "platform/path.hpp"
#include "protocol/chain_outcome_text.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/lifecycle_receipt.hpp"

namespace ozra::pipeline {
namespace {

protocol::ChainLinks::State links_of(const ChainIndexCommit& commit) {
    return {commit.links, commit.genesis_session_id, commit.last_link};
}

// The commit of a chain whose first `length` bytes, all hashed whole, end with `last_line`.
ChainIndexCommit commit_of(const protocol::ChainLinks::State& links, std::uint64_t length, std::string blake3,
                           ChainTail last_line) {
    ChainIndexCommit commit;
    commit.chain_length = length;
    commit.hashed_length = length;
    commit.chain_blake3 = std::move(blake3);
    commit.links = links.length;
    commit.genesis_session_id = links.genesis_session_id;
    commit.last_link = links.previous_link;
    commit.last_line = std::move(last_line);
    return commit;
}

// The verifier and the operator keys take the next link, its signatures checked once for
// both (and its action spec hash, `spec`, computed once when the caller holds it).
void take_link(VerifiedChain& chain, const records::ActionReceipt& receipt, const std::string* spec = nullptr) {
    const protocol::SessionReceiptCheck checked = protocol::check_session_receipt(receipt);
    chain.verifier.add(receipt, checked, spec);
    chain.operator_keys.take(receipt, checked);
}

constexpr std::size_t kReadChunk = 1 << 18;

// How much of a file's start was hashed, and whether a line ends there.
struct HashedPrefix {
    std::uint64_t length = 0;
    bool ends_line = true;
};

// Hashes the file's first `length` bytes (fewer when it is shorter) a chunk at a time,
// without holding them.
platform::OsResult<HashedPrefix> hash_prefix(int fd, std::uint64_t length, crypto::Blake3& hash) {
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, length)));
    HashedPrefix out;
    while (out.length < length) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - out.length));
        auto got = platform::read_at(fd, out.length, std::span(buffer).first(want));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        hash.update(std::string_view(buffer.data(), *got));
        out.length += *got;
        out.ends_line = buffer[*got - 1] == '\n';
    }
    return out;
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

// The last receipt in the file's first `end` bytes (whole lines), read backwards in growing
// windows so that only its neighbourhood is held.
std::expected<std::optional<records::ActionReceipt>, std::string> last_receipt_before(int fd, std::uint64_t end) {
    for (std::uint64_t window = kReadChunk;; window *= 2) {
        const std::uint64_t start = end > window ? end - window : 0;
        std::string bytes(static_cast<std::size_t>(end - start), '\0');
        auto got = platform::read_at(fd, start, bytes);
        if (!got) return std::unexpected("read chain file: " + got.error().display());
        std::string_view text = std::string_view(bytes).substr(0, *got);
        if (start > 0) {  // the window's first line may begin before it
            const std::size_t first = text.find('\n');
            text = first == std::string_view::npos ? std::string_view{} : text.substr(first + 1);
        }
        auto last = last_receipt_of(text);
        if (!last || *last || start == 0) return last;
    }
}

// The lines appended after the index's hashed prefix, read from the file, when they fold
// as the index says: each ends with a line feed, the last at the end the index names.
platform::OsResult<std::optional<std::string>> appended_lines(int fd, const ChainIndexCommit& index) {
    std::string bytes(static_cast<std::size_t>(index.chain_length - index.hashed_length), '\0');
    auto got = platform::read_at(fd, index.hashed_length, bytes);
    if (!got) return std::unexpected(got.error());
    if (*got != bytes.size() || (!bytes.empty() && bytes.back() != '\n')) return std::optional<std::string>();
    std::string fold;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t next = bytes.find('\n', start) + 1;
        fold = fold_appended_line(fold, std::string_view(bytes).substr(start, next - start));
        start = next;
    }
    if (fold != index.appended_blake3) return std::optional<std::string>();
    return std::optional<std::string>(std::move(bytes));
}

// Whether every receipt of `lines` (lines process appended without reading the chain) holds
// on its own: their links passed the chain's rules before they were signed, but their
// signatures were not verified then, so they are here, each once, before the index's state
// is taken.
bool receipts_hold(std::string_view lines) {
    bool hold = true;
    auto parsed = parse_chain_lines(lines, [&](records::ActionReceipt&& receipt) {
        if (hold && protocol::check_session_receipt(receipt).finding) hold = false;
    });
    return parsed && hold;
}

// An absent chain: empty, with nothing to index.
VerifiedChain empty_chain() {
    VerifiedChain chain;
    chain.index_current = true;
    return chain;
}

// The verifier and the operator keys going on from the index's commit, no action spec known
// yet; false when the keys it names cannot be read.
bool go_on_from(VerifiedChain& chain, ChainIndexFile& index) {
    auto keys = index.operator_keys();
    if (!keys) return false;
    auto restored = protocol::SessionChainVerifier::from_state({links_of(index.commit()), {}});
    if (!restored) return false;
    chain.verifier = std::move(*restored);
    chain.operator_keys = ChainOperatorKeys(*keys);
    chain.index_keys = keys->size();
    return true;
}

// The action spec hash of a link that takes part in the lifecycle rules; none for a key
// rotation, which the index need not be asked about.
std::optional<std::string> lifecycle_spec(const records::ActionContent& content) {
    if (records::receipt_kind(content) == records::ReceiptKind::KeyRotation) return std::nullopt;
    return protocol::action_spec_hash(content);
}

// Asks the index about `spec` when the verifier went on from one and has not asked about it
// yet; false when the index cannot tell.
bool recall_from_index(VerifiedChain& chain, const std::string& spec) {
    if (!chain.index || chain.recalled.contains(spec)) return true;
    auto kind = chain.index->latest_kind(spec);
    if (!kind || (*kind && !chain.verifier.restore_spec(spec, **kind))) return false;
    chain.recalled.emplace(spec, *kind);
    return true;
}

// read_verified_chain on the open chain file, with the stored index as opened.
std::expected<VerifiedChain, std::string> read_opened(int fd, std::optional<ChainIndexFile> index,
                                                      ChainParts parts) {
    VerifiedChain chain;
    const auto read_failed = [](const platform::OsError& error) {
        return std::unexpected("read chain file: " + error.display());
    };

    // The index vouches for the bytes it names when they hash as it says, now: the prefix
    // it hashed whole, then the lines appended after it. Those bytes are only hashed, unless
    // every receipt is wanted. An index naming more bytes than the file has is not used.
    std::uint64_t hashed = 0;
    std::uint64_t vouched = 0;
    std::uint64_t vouched_links = 0;
    // A file whose length cannot be read is read without it.
    const platform::OsResult<std::uint64_t> size = platform::file_length(fd);
    if (index && size && index->commit().chain_length <= *size) {
        const ChainIndexCommit& commit = index->commit();
        auto prefix = hash_prefix(fd, commit.hashed_length, chain.file_hash);
        if (!prefix) return read_failed(prefix.error());
        hashed = prefix->length;
        if (hashed == commit.hashed_length && prefix->ends_line &&
            crypto::to_hex(chain.file_hash.finalize()) == commit.chain_blake3) {
            auto appended = appended_lines(fd, commit);
            if (!appended) return read_failed(appended.error());
            if (*appended) {
                chain.file_hash.update(**appended);
                hashed = commit.chain_length;
                if (receipts_hold(**appended) && go_on_from(chain, *index)) {
                    vouched = hashed;
                    vouched_links = commit.links;
                    chain.index = std::move(index);
                }
            }
        }
    }
    // The rest of the file: past the vouched bytes, or all of it.
    std::uint64_t from = parts == ChainParts::All ? 0 : vouched;
    auto rest = platform::read_from(fd, from);
    if (!rest) return read_failed(rest.error());
    if (hashed > from + rest->size()) {
        // Shorter now than when it was hashed: someone outside the session lock cut it.
        // Read and verified whole.
        return read_opened(fd, std::nullopt, parts);
    }
    const std::string_view text = *rest;
    chain.file_hash.update(text.substr(static_cast<std::size_t>(hashed - from)));
    chain.file_length = from + text.size();
    chain.ends_line = text.empty() || text.back() == '\n';
    chain.index_current = vouched == chain.file_length;
    if (!text.empty() && chain.ends_line) {
        // The text starts where a line does (the file's start, or the end of the bytes the
        // index vouched for), so that it holds the whole of its last line.
        const std::size_t before = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string_view::npos;
        const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
        chain.last_line = chain_tail(from + start, text.substr(start));
    }

    std::size_t skip = 0;  // bytes of `text` whose receipts are not verified again
    if (parts == ChainParts::All && vouched > 0) {
        skip = static_cast<std::size_t>(vouched);
        auto parsed = parse_chain_lines(text.substr(0, skip), [&](records::ActionReceipt&& receipt) {
            chain.receipts.push_back(std::move(receipt));
        });
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        if (chain.receipts.size() != vouched_links) {
            // Not the chain the index describes after all: verified in full.
            chain.verifier = {};
            chain.operator_keys = {};
            chain.index.reset();
            chain.recalled.clear();
            for (const records::ActionReceipt& receipt : chain.receipts) take_link(chain, receipt);
            chain.index_current = false;
        }
    }

    // Each link past the vouched bytes: its action spec asked of the index first. When the
    // index cannot tell, the chain is read again without it.
    bool past_vouched = false;
    bool index_failed = false;
    auto parsed = parse_chain_lines(text.substr(skip), [&](records::ActionReceipt&& receipt) {
        if (index_failed) return;
        const std::optional<std::string> spec = lifecycle_spec(receipt.content);
        if (spec && !recall_from_index(chain, *spec)) {
            index_failed = true;
            return;
        }
        take_link(chain, receipt, spec ? &*spec : nullptr);
        past_vouched = true;
        if (parts == ChainParts::All) {
            chain.receipts.push_back(std::move(receipt));
        } else if (parts == ChainParts::Last) {
            chain.receipts.clear();
            chain.receipts.push_back(std::move(receipt));
        }
    });
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (index_failed) return read_opened(fd, std::nullopt, parts);

    if (parts == ChainParts::Last && !past_vouched && vouched > 0) {
        auto last = last_receipt_before(fd, vouched);
        if (!last) return std::unexpected(std::move(last.error()));
        if (*last) chain.receipts.push_back(std::move(**last));
    }
    return chain;
}

// Stores `state` (the verifier's, at `next`): appended to the index the verifier went on from,
// which then holds only the action specs that changed since it was read; written afresh from a
// verifier that took every link. A verifier that went on from an index that could not be
// appended to stores nothing.
void store_state(const SessionFiles& files, VerifiedChain& chain, protocol::SessionChainState state,
                 ChainIndexCommit next) {
    const std::vector<std::string>& keys = chain.operator_keys.keys();
    std::vector<ChainIndexSpec> specs;
    specs.reserve(state.specs.size());
    if (!chain.index) {
        for (auto& [spec, kind] : state.specs) specs.push_back({std::move(spec), kind});
        store_chain_index(files, std::move(specs), keys, std::move(next));
        return;
    }
    if (chain.index_stuck) return;
    for (auto& [spec, kind] : state.specs) {
        const auto was = chain.recalled.find(spec);
        if (was == chain.recalled.end() || was->second != kind) specs.push_back({std::move(spec), kind});
    }
    const std::size_t held = std::min(chain.index_keys, keys.size());
    if (!chain.index->append(specs, std::span(keys).subspan(held), std::move(next))) {
        chain.index_stuck = true;
        return;
    }
    for (ChainIndexSpec& change : specs) chain.recalled.insert_or_assign(std::move(change.spec), change.kind);
    chain.index_keys = keys.size();
    // Grown past many times its live lines: written afresh from itself, and opened again; or,
    // when its lines cannot be copied, dropped, and nothing more stored by this call.
    if (!chain.index->outgrown()) return;
    auto written = chain.index->write_afresh(files);
    if (written && !*written) return;
    auto reopened = written ? ChainIndexFile::open(*files.folder, session_key_hex(files.session_key), true)
                            : std::nullopt;
    if (reopened) {
        chain.index = std::move(reopened);
    } else {
        chain.index_stuck = true;
    }
}

}  // namespace

std::optional<std::string> chain_fault(const protocol::ChainOutcome& verdict) {
    if (verdict.is<protocol::ChainOutcome::Valid>()) return std::nullopt;
    return protocol::chain_outcome_debug(verdict);
}

std::optional<std::string> cursor_link_fault(const VerifiedChain& chain, const CursorState& cursor) {
    const auto state = chain.verifier.state();
    if (!state) return std::nullopt;
    const protocol::ChainLinks::State& links = state->links;
    // As process chains its next receipt: after the cursor's link when it names both its
    // seq and its hash, else as the genesis.
    const bool named = cursor.last_seq && cursor.last_hash;
    const bool at_end = named ? links.length > 0 && *cursor.last_seq == links.length - 1 &&
                                    links.previous_link == *cursor.last_hash
                              : links.length == 0;
    if (at_end) return std::nullopt;
    records::ActionContent next;
    next.session_id = cursor.session_id;
    next.seq = named ? *cursor.last_seq + 1 : 0;  // past the largest seq: 0, broken as well
    if (named) next.prev_receipt_hash = *cursor.last_hash;
    return chain_fault(chain.verifier.verdict_with_content(next));
}

std::optional<std::string> missing_cursor_fault(const SessionFiles& files, const VerifiedChain& chain,
                                                const CursorState& cursor) {
    const std::uint64_t links = chain.verifier.length();
    if (links == 0 || cursor.last_seq || cursor.last_hash) return std::nullopt;
    // A cursor that names no link is what a missing file loads as; one written that way
    // keeps the verdict's own text.
    if (auto there = platform::stat_at(*files.folder, files.cursor_name()); there || !there.error().not_found())
        return std::nullopt;
    return "session cursor " + platform::display_path(files.cursor_path) +
           " is missing while the session chain holds " + std::to_string(links) + (links == 1 ? " link" : " links") +
           "; a lost cursor cannot be told from a chain that lost or gained links: once the chain is known to be "
           "whole, restore the cursor from the chain's last link";
}

std::expected<VerifiedChain, std::string> read_verified_chain(const SessionFiles& files, ChainParts parts,
                                                              ChainUse use) {
    auto file = open_chain_file(files, use);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!*file) return empty_chain();
    auto chain = read_opened((*file)->get(),
                             ChainIndexFile::open(*files.folder, session_key_hex(files.session_key), true), parts);
    if (chain) chain->file = std::move(**file);
    return chain;
}

std::expected<VerifiedChain, std::string> read_chain_behind_cursor(const SessionFiles& files,
                                                                   const CursorState& cursor) {
    auto file = open_chain_file(files, ChainUse::Extend);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!*file) return empty_chain();
    const int fd = (*file)->get();
    std::optional<ChainIndexFile> index = ChainIndexFile::open(*files.folder, session_key_hex(files.session_key), true);
    // The index is taken as it stands, the chain not read, when it agrees with what process
    // trusts already: its commit ends at the link the cursor names (its seq and link hash),
    // and the chain file is as long as the bytes it covers and ends with the last line it
    // names. A chain rewritten at the same length behind such a cursor and index, its last
    // line unchanged, is therefore not noticed here, as it was not before process checked the
    // chain at all; the lifecycle writers hash every byte the index covers and every
    // verifier reads the whole chain, so they still refuse it.
    const platform::OsResult<std::uint64_t> size = platform::file_length(fd);
    if (index) {
        const ChainIndexCommit& commit = index->commit();
        if (cursor.last_seq && cursor.last_hash && commit.links - 1 == *cursor.last_seq &&
            commit.last_link == *cursor.last_hash && size && *size == commit.chain_length &&
            tail_holds(fd, commit.last_line, commit.chain_length)) {
            VerifiedChain chain;
            if (go_on_from(chain, *index)) {
                chain.file_length = commit.chain_length;
                chain.index_current = true;
                chain.unread = true;
                chain.index = std::move(index);
                chain.file = std::move(**file);
                return chain;
            }
            index.reset();
        }
    }
    auto chain = read_opened(fd, std::move(index), ChainParts::None);
    if (chain) chain->file = std::move(**file);
    return chain;
}

std::expected<void, std::string> recall_spec(VerifiedChain& chain, const std::string& spec) {
    if (recall_from_index(chain, spec)) return {};
    // The index cannot tell: the chain is verified in full, from its file.
    auto again = read_opened(chain.file.get(), std::nullopt, ChainParts::None);
    if (!again) return std::unexpected(std::move(again.error()));
    again->receipts = std::move(chain.receipts);
    again->file = std::move(chain.file);
    chain = std::move(*again);
    return {};
}

namespace {

// `next`'s action spec hash, computed once: recalled, then kept as the one judged at its seq.
std::expected<const std::string*, std::string> judge(VerifiedChain& chain, const records::ActionContent& next) {
    std::string spec = protocol::action_spec_hash(next);
    if (auto recalled = recall_spec(chain, spec); !recalled) return std::unexpected(std::move(recalled.error()));
    chain.judged = JudgedSpec{next.seq, std::move(spec)};
    return &chain.judged->spec;
}

}  // namespace

std::expected<protocol::ChainOutcome, std::string> verdict_with(VerifiedChain& chain,
                                                                const records::ActionReceipt& next) {
    auto spec = judge(chain, next.content);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return chain.verifier.verdict_with(next, *spec);
}

std::expected<protocol::ChainOutcome, std::string> verdict_with_content(VerifiedChain& chain,
                                                                        const records::ActionContent& next) {
    auto spec = judge(chain, next);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return chain.verifier.verdict_with_content(next, *spec);
}

void remember_chain(const SessionFiles& files, VerifiedChain& chain) {
    if (chain.index_current || !chain.ends_line) return;
    auto state = chain.verifier.state();
    if (!state || state->links.length == 0) return;
    ChainIndexCommit next = commit_of(state->links, chain.file_length, crypto::to_hex(chain.file_hash.finalize()),
                                      chain.last_line);
    store_state(files, chain, std::move(*state), std::move(next));
    chain.index_current = true;
}

void remember_appended(const SessionFiles& files, VerifiedChain& chain, const records::ActionReceipt& link,
                       std::string_view line) {
    chain.last_line = chain_tail(chain.file_length, line);
    chain.file_length += line.size();
    chain.index_current = false;
    // The link's action spec (the one judged at its seq, else computed), from the index when
    // the verifier went on from one; when the index cannot tell, nothing is stored this time
    // (the next reader checks the chain).
    std::optional<std::string> spec;
    if (records::receipt_kind(link.content) != records::ReceiptKind::KeyRotation) {
        spec = chain.judged && chain.judged->seq == link.content.seq ? std::move(chain.judged->spec)
                                                                      : protocol::action_spec_hash(link.content);
    }
    chain.judged.reset();
    if (spec && !recall_from_index(chain, *spec)) return;
    const std::string* known = spec ? &*spec : nullptr;
    if (!chain.unread) {
        take_link(chain, link, known);
        chain.file_hash.update(line);
        remember_chain(files, chain);
        return;
    }
    // The chain was not read (process): the link, signed here a moment ago, passed the
    // chain's rules before it was signed; its signatures are left to the next reader that
    // hashes the appended lines (read_opened), so that this road verifies none. The verifier
    // knows no key roots, so no rule asks which entry signed.
    chain.verifier.add(link, protocol::SessionReceiptCheck{}, known);
    // Its signer is the operator entry the link was signed with here.
    chain.operator_keys.take(link, protocol::SessionReceiptCheck{});
    auto state = chain.verifier.state();
    if (!state) return;
    // The line is folded into the lines appended after the prefix the trusted commit hashed.
    const ChainIndexCommit& was = chain.index->commit();
    ChainIndexCommit next = commit_of(state->links, chain.file_length, was.chain_blake3, chain.last_line);
    next.hashed_length = was.hashed_length;
    next.appended_blake3 = fold_appended_line(was.appended_blake3, line);
    store_state(files, chain, std::move(*state), std::move(next));
}

}  // namespace ozra::pipeline
