#pragma once
// A session chain read for a writer and checked by the session-chain rules with the help
// of the chain index (chain_index.hpp): the bytes a usable index names are hashed, not
// parsed or verified again, and the verifier goes on from the state the index records; the
// links after them are verified; a chain without a usable index is verified in full. The
// verdict, and every failure text, is the one a full read and verification give.
//
// A verifier that goes on from an index holds only the action specs it was asked about
// (recall_spec, which the verdicts below call for the link they judge) and those of the links
// it took since: the index answers for the others, a few of its lines read for each. When the
// index cannot answer (a line on the way does not meet its reference), the chain is verified
// in full from its file instead, as if there had been no index.
//
// process alone may skip the read (read_chain_behind_cursor): it trusts an index that
// agrees with the cursor it already trusts, with the chain file's length and with the file's
// last line, read again.
//
// The caller holds the session lock from the read to its last use of the result, so that
// the index it appends to describes the chain it read and appended to.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crypto/blake3_digest.hpp"
#include "pipeline/chain_file.hpp"
#include "pipeline/chain_index.hpp"
#include "pipeline/chain_operator_keys.hpp"
#include "pipeline/chain_tail.hpp"
#include "pipeline/cursor_state.hpp"
#include "pipeline/session_files.hpp"
#include "platform/file_handle.hpp"
#include "protocol/session_chain.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::pipeline {

// Which receipts a caller needs besides the verdict.
enum class ChainParts : std::uint8_t {
    None,  // none: the verifier alone
    Last,  // the chain's last receipt
    All,   // every receipt, in chain order
};

// The action spec hash of the link a writer judged last (verdict_with), at its seq: the link
// it then appends (remember_appended) takes it rather than hashing its content again.
struct JudgedSpec {
    std::optional<std::uint64_t> seq;
    std::string spec;
};

struct VerifiedChain {
    protocol::SessionChainVerifier verifier;       // has taken every link of the file
    std::vector<records::ActionReceipt> receipts;  // as asked: none, the last one, or all
    ChainOperatorKeys operator_keys;               // of every link the verifier has taken

    bool empty() const { return verifier.length() == 0; }

    // What storing an index needs: the BLAKE3 state over the file's bytes so far, their
    // number, whether they end a line (an index only ever ends at one), and whether the
    // stored index already covers them.
    crypto::Blake3 file_hash;
    std::uint64_t file_length = 0;
    bool ends_line = true;
    bool index_current = false;
    ChainTail last_line;  // the file's last line, when the bytes read past the index end one

    // The chain file, held open for the rest of the call (none for an absent chain).
    platform::FileHandle file;
    // The index the verifier went on from, open for appending: its commit, what it said of
    // each action spec asked of it, and how many of operator_keys it holds (the first ones).
    std::optional<ChainIndexFile> index;
    std::unordered_map<std::string, std::optional<records::ReceiptKind>> recalled;
    std::size_t index_keys = 0;
    bool index_stuck = false;  // an append to it failed: nothing more is stored by this call
    std::optional<JudgedSpec> judged;
    // Set when the chain file was not read at all (read_chain_behind_cursor): the index's
    // commit taken as it stood, whose hashed prefix and fold of appended lines the next
    // commit extends.
    bool unread = false;
};

// The diagnostic text of a session-chain verdict that is not Valid; nullopt for Valid.
// The writers judge the chain with their new link at its end before anything is written,
// so that no append can leave a chain that fails verification for good.
std::optional<std::string> chain_fault(const protocol::ChainOutcome& verdict);

// process's check that the chain ends with the link the session's cursor names: nullopt
// when it does, or when the chain broke a rule already (the writer's own verdict reports
// that); else the diagnostic text of the verdict on a link chained where the cursor says,
// as process gives it (a LinkBroken: links lost from the chain's end, or a chain replaced).
std::optional<std::string> cursor_link_fault(const VerifiedChain& chain, const CursorState& cursor);

// The refusal of a session whose cursor file is missing while its chain holds links, for a
// writer that holds the session lock; nullopt otherwise. Without its cursor a writer cannot
// tell a lost cursor from a chain that lost or gained links, so it appends nothing: "session
// cursor P is missing while the session chain holds N link(s); …: once the chain is known
// to be whole, restore the cursor from the chain's last link".
std::optional<std::string> missing_cursor_fault(const SessionFiles& files, const VerifiedChain& chain,
                                                const CursorState& cursor);

// Reads the chain of the session with the read_session_chain rules and texts ("open chain
// file P: E", "read chain file: E", "parse chain receipt: " + message); an absent chain is
// empty. `use` says whether the caller reads to append (open_chain_file).
std::expected<VerifiedChain, std::string> read_verified_chain(const SessionFiles& files, ChainParts parts,
                                                              ChainUse use);

// process's read: the chain as the stored index describes it, the file not read, when the
// index ends at the link the session's cursor names (its seq and link hash) and the chain
// file, as it stands open, is as long as the bytes the index covers and ends with the last
// line the index names (its bytes read again, chain_tail.hpp); otherwise read_verified_chain
// with no receipts. The file's absence and failures to open it read as there.
std::expected<VerifiedChain, std::string> read_chain_behind_cursor(const SessionFiles& files,
                                                                   const CursorState& cursor);

// Makes the verifier know where the action spec `spec` stands: asked of the index the
// verifier went on from, when it did and has not been asked yet; when the index cannot tell,
// the chain is verified in full from its file, the index left aside. Failure: the chain
// reader's texts ("read chain file: E", "parse chain receipt: " + message).
std::expected<void, std::string> recall_spec(VerifiedChain& chain, const std::string& spec);

// The verifier's verdict on the chain followed by `next` (verdict_with) or by a receipt with
// `next` as its content (verdict_with_content), `next`'s action spec recalled first.
std::expected<protocol::ChainOutcome, std::string> verdict_with(VerifiedChain& chain,
                                                                const records::ActionReceipt& next);
std::expected<protocol::ChainOutcome, std::string> verdict_with_content(VerifiedChain& chain,
                                                                        const records::ActionContent& next);

// Stores the index of the chain as read, unless the stored one already covers it, the
// chain broke a rule, or its file does not end a line: appended to the index the verifier
// went on from, else written afresh.
void remember_chain(const SessionFiles& files, VerifiedChain& chain);

// After `link` was appended to the chain as `line` (its chain line, chain_line_bounds.hpp):
// the verifier takes it and the stored index covers it (for a chain not read, by folding the
// line into the index).
void remember_appended(const SessionFiles& files, VerifiedChain& chain, const records::ActionReceipt& link,
                       std::string_view line);

}  // namespace ozra::pipeline
