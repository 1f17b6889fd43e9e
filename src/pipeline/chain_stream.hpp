#pragma once
// A session chain file read line by line in bounded memory: a chain grows with the
// session's history, and callers that need one link must not pay for all of them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_handle.hpp"
#include "platform/os_error.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::pipeline {

// The chain's receipts handed to `take` in file order, one at a time. Reads exactly as
// read_session_chain does and fails with its texts in its order: a path the system cannot
// be given or a file that will not open, then a failed read anywhere in the file, then the
// first line that is not UTF-8 or not a receipt. A missing file hands over nothing. Only
// the current line and one receipt are held; receipts handed over before a failure count
// for nothing.
std::expected<void, std::string> visit_session_chain(const std::string& chains_dir, std::string_view session_id,
                                                     const std::function<void(records::ActionReceipt&&)>& take);

// The lines of a chain file, read from its start in bounded memory and handed to `take` one
// at a time, without the line feed that ends them (nor a "\r" before it), with whether one
// did (only the last piece may lack it) and the file offset just past the line (its line
// feed included): at most the file's first `end` bytes (nullopt: to its end, however far it
// grows meanwhile), and a line longer than `longest` bytes is not held: `take` gets nullopt
// in its place. Answers how many bytes were read: `end` unless the file was shorter by then.
// `raw`, when given, gets every byte read, once and in file order, those of a line before
// `take` gets the line (the bytes of a line too long to hold as they are dropped).
// Failure: a read that failed, where it failed.
using ChainLineTaker = std::function<void(std::optional<std::string_view> line, bool ended, std::uint64_t next)>;
using ChainBytesTaker = std::function<void(std::string_view bytes)>;
platform::OsResult<std::uint64_t> read_chain_file_lines(int fd, std::optional<std::uint64_t> end, std::size_t longest,
                                                        const ChainLineTaker& take, const ChainBytesTaker& raw = {});

// visit_session_chain over a chain file already open (from its start), with the same reading
// rules and texts after the open.
std::expected<void, std::string> visit_chain_file(const platform::FileHandle& file,
                                                  const std::function<void(records::ActionReceipt&&)>& take);

// The chain's last receipt, or none for a missing or blank chain; every line is still read
// and checked, so the answers and failures are read_session_chain's.
std::expected<std::optional<records::ActionReceipt>, std::string> read_last_chain_receipt(
    const std::string& chains_dir, std::string_view session_id);

}  // namespace ozra::pipeline
