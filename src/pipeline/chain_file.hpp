#pragma once
// A session chain file, "<hex>.jsonl": one compact ActionReceipt per line, in chain order.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/session_files.hpp"
#include "platform/file_handle.hpp"
#include "platform/os_error.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::pipeline {

// "<chains folder>/<hex of the session id>.jsonl".
std::string chain_file_path(std::string_view chains_dir, std::string_view session_id);

// The chain's receipts in file order. A path whose metadata cannot be read is an absent
// chain: the empty list. Lines end at "\n" (a "\r" before it is dropped), are trimmed of
// Unicode white space, and blank ones are skipped; the last line counts without "\n" when
// it reads as a receipt, and is left out when it does not (the remnant of an append that
// died part-way, never a link).
// Failures: "open chain file P: E", "read chain file: E" (invalid UTF-8 reads "stream did
// not contain valid UTF-8"), "parse chain receipt: " + the reader's message.
std::expected<std::vector<records::ActionReceipt>, std::string> read_session_chain(const std::string& chains_dir,
                                                                                   std::string_view session_id);

// What a chain file is opened for: only to be read (the chain head, a sweep until it has
// something to append), or to be read by a writer for the link its append will chain after.
// Only a writer refuses a file with a second name ("P has 2 hard links, not one"), since its
// append would be refused: it learns so before it writes anything. A reader reads the file,
// as a backup made with `cp -l` leaves it.
enum class ChainUse : std::uint8_t { Read, Extend };

// The chain file opened for reading; nullopt for an absent chain (a path whose metadata
// cannot be read). Failure: "open chain file P: E", also for a chains folder that is a
// symbolic link.
std::expected<std::optional<platform::FileHandle>, std::string> open_chain_file(const std::string& chains_dir,
                                                                                std::string_view session_id);

// open_chain_file for a session whose chains folder is held open already, for `use`. A
// writer holding the session lock on the chain file (`SessionFiles::locked_chain`) is
// refused a chain that is not that file, or is missing: "open chain file P: P was replaced
// or removed while its session was locked".
std::expected<std::optional<platform::FileHandle>, std::string> open_chain_file(const SessionFiles& files,
                                                                                ChainUse use);

// One chain line without its "\n" (and the "\r" before it): nothing for a blank line, else
// the receipt. Failures: "read chain file: stream did not contain valid UTF-8", "parse chain
// receipt: " + the reader's message.
std::expected<std::optional<records::ActionReceipt>, std::string> read_chain_line(std::string_view line);

// The text of such a line that holds its receipt, trimmed of Unicode white space (empty for
// a blank line); nullopt for a line that is not UTF-8.
std::optional<std::string_view> chain_line_text(std::string_view line);

// The receipts of chain text, by the line rules of read_session_chain, each handed to
// `take` in order; the text ends at the end of a line or of the file. Failures: "read chain
// file: stream did not contain valid UTF-8", "parse chain receipt: " + the reader's message.
std::expected<void, std::string> parse_chain_lines(std::string_view text,
                                                   const std::function<void(records::ActionReceipt&&)>& take);

// Where appending a line failed: opening (and readying) the file, or writing and syncing it.
struct ChainLineError {
    bool at_open = false;
    platform::OsError error;
};

// A chain file readied for one append, before anything of the append is written.
struct ChainAppend {
    std::shared_ptr<const platform::Folder> folder;  // the chains folder
    std::string name;                                // the chain file's name within it
    platform::FileHandle file;   // the existing file, open for appending; none when it is missing
    bool newline_first = false;  // the file ends with the committed last link, unterminated
};

// Opens the session's chain file when it exists and settles a last line without a line
// feed by the link the session's cursor says was committed last (`committed_link`, its
// link hash; none for a session without one). A piece that reads as that link lost only
// its line feed: it is kept and the append terminates it. A piece that does not read as a
// receipt is what an append that died part-way left, never a committed link: it is cut,
// durably. A receipt other than the committed link is refused, nothing changed: "the last
// line has no line feed and is not the session's last committed link". Under a session lock
// that holds the chain file, the file opened must be that one ("P was replaced or removed
// while its session was locked").
std::expected<ChainAppend, ChainLineError> ready_chain_append(const SessionFiles& files,
                                                              const std::optional<std::string>& committed_link);

// Appends `line` (the receipt and its "\n", after a "\n" when `newline_first`) in one
// write and syncs it; a chain file made here (0666 before the umask) gets its folder
// synced too.
std::expected<void, ChainLineError> append_chain_line(ChainAppend& chain, std::string_view line);

}  // namespace ozra::pipeline
