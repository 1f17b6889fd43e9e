#pragma once
// The keys a session chain shows in the operator's role: the key that signed each link the
// operator signs (actions, suspensions, completions, producer key rotations) and each key a
// producer key rotation hands the role on to, whether or not a later rotation retired it.
// A writer that signs a decision, or fires on one, refuses a decision key among them: the
// operator may not decide on its own actions by any key it held in the session. Only keys
// written as a signer carries one (the strict base64 of 32 bytes) are listed: no other text
// can be a decision key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pipeline/chain_tail.hpp"
#include "platform/file_handle.hpp"
#include "platform/os_error.hpp"
#include "protocol/lifecycle_receipt.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::pipeline {

class ChainOperatorKeys {
public:
    ChainOperatorKeys() = default;
    // The keys as a chain index stored them.
    explicit ChainOperatorKeys(const std::vector<std::string>& keys);

    // Takes the next link of the chain with its own check; a link with a finding shows no
    // key (the chain does not verify, and no writer extends it).
    void take(const records::ActionReceipt& link, const protocol::SessionReceiptCheck& checked);

    bool holds(std::string_view key) const { return known_.contains(std::string(key)); }
    // In the order the chain first showed them.
    const std::vector<std::string>& keys() const { return keys_; }

private:
    void add(const std::string& key);

    std::vector<std::string> keys_;
    std::unordered_set<std::string> known_;
};

// A complete line of a chain file (one ended by a line feed) from which no keys could be
// read: its number, counted from 1, and why ("is not UTF-8", "is longer than 64 MiB",
// "holds more than 1048576 JSON values outside its transparency proofs", "does not read as a
// receipt: " + the reader's message).
struct UnreadChainLine {
    std::uint64_t number = 0;
    std::string why;
};

// What a chain file of the chains folder shows, read by a call that does not hold its
// session's lock.
struct ChainKeysRead {
    ChainOperatorKeys keys;
    std::uint64_t length = 0;     // bytes read: the length asked for, unless the file was shorter by then
    std::uint64_t lines_end = 0;  // just past the last line feed read: the complete lines end there
    bool whole = true;            // every complete line read as a receipt
    std::optional<UnreadChainLine> unread;
    // The final bytes read (chain_tail.hpp): from the start of the last complete line to `length`.
    ChainTail tail;
};

// The keys the chain of the session whose key's BLAKE3 hex is `key_hex` shows, `length` being
// its file's length as just looked up: no more of the file is read, however far it grows
// meanwhile. They are those its chain index names when the index's commit covers exactly
// that length and the file ends with the last line the commit names, read again (and the
// index's list of keys reads whole), else those of each line that reads as a
// receipt, the file read a line at a time in bounded memory. A line's keys are read from its
// signed content and its signatures alone: its other members (transparency proofs, which
// nothing signs) are skipped without being built, and a line past the bounds every writer
// keeps to (chain_line_bounds.hpp: more than 1048576 JSON values in its content and
// signatures, some 100 MiB once built, or longer than 64 MiB) is not read.
// A complete line that does not read makes `whole` false when it ends within the file's
// first `covered` bytes (read before, its keys kept by the caller), and is `unread`
// otherwise: the first such line, after which no line is taken. A last piece without a line
// feed is no line: counted when it reads as a receipt, else passed over, as every reader
// does. Failure: the file cannot be opened (not found: it is gone) or read.
platform::OsResult<ChainKeysRead> read_chain_operator_keys(const platform::Folder& chains, std::string_view key_hex,
                                                           std::uint64_t length, std::uint64_t covered);

}  // namespace ozra::pipeline
