#pragma once
// A session chain file, "<hex>.jsonl": one compact ActionReceipt per line, in chain order.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_handle.hpp"
#include "platform/os_error.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::pipeline {

// "<chains folder>/<hex of the session id>.jsonl".
std::string chain_file_path(std::string_view chains_dir, std::string_view session_id);

// The chain's receipts in file order. A path whose metadata cannot be read is an absent
// chain: the empty list. Lines end at "\n" (a "\r" before it is dropped), are trimmed of
// Unicode white space, and blank ones are skipped; the last line counts without "\n".
// Failures: "open chain file P: E", "read chain file: E" (invalid UTF-8 reads "stream did
// not contain valid UTF-8"), "parse chain receipt: " + the reader's message.
std::expected<std::vector<records::ActionReceipt>, std::string> read_session_chain(const std::string& chains_dir,
                                                                                   std::string_view session_id);

// The chain file opened for reading; nullopt for an absent chain (a path whose metadata
// cannot be read). Failure: "open chain file P: E".
std::expected<std::optional<platform::FileHandle>, std::string> open_chain_file(const std::string& chains_dir,
                                                                                std::string_view session_id);

// The receipts of chain text, by the line rules of read_session_chain, each handed to
// `take` in order; the text ends at the end of a line or of the file. Failures: "read chain
// file: stream did not contain valid UTF-8", "parse chain receipt: " + the reader's message.
std::expected<void, std::string> parse_chain_lines(std::string_view text,
                                                   const std::function<void(records::ActionReceipt&&)>& take);

// Where appending a line failed: opening the file, or writing and syncing it.
struct ChainLineError {
    bool at_open = false;
    platform::OsError error;
};

// Appends `line` (the receipt and its "\n") in one write and syncs it; a chain file made
// here gets its folder synced too. Opens for appending, creating the file (0666 before the
// umask) when missing.
std::expected<void, ChainLineError> append_chain_line(const std::string& chain_path, std::string_view line);

}  // namespace ozra::pipeline
