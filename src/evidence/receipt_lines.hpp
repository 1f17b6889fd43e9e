#pragma once
// Receipts given as JSON lines (one ActionReceipt per line), as the evidence functions take
// them from callers.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/receipt_envelope.hpp"

namespace ozra::evidence {

// The first line that is not a receipt.
struct ReceiptLineError {
    std::size_t line = 0;  // counted from 1, blank lines included
    std::string message;   // the reader's text, positioned within the line ("... at line 1 column C")
};

// Splits after each line feed (a carriage return just before it is dropped; a last piece
// without one counts when not empty), skips lines that are Unicode White_Space only and
// reads every other line, untrimmed, as one receipt. The receipts stay in line order.
// `text` is UTF-8 (a Python str is).
std::expected<std::vector<records::ActionReceipt>, ReceiptLineError> read_receipt_lines(std::string_view text);

// The same reading, handing each receipt to `take` as soon as it is read instead of
// keeping them all; stops at the first line that is not a receipt.
std::expected<void, ReceiptLineError> visit_receipt_lines(std::string_view text,
                                                          const std::function<void(records::ActionReceipt&&)>& take);

}  // namespace ozra::evidence
