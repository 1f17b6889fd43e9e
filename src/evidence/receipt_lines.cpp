/*
 * Splits the text into lines and reads each non-blank line as one receipt. visit_receipt_lines
 * does the work and hands each receipt on as it is read; read_receipt_lines only collects them
 * into a vector.
 */
#include "evidence/receipt_lines.hpp"

#include "platform/white_space.hpp"

namespace ozra::evidence {

std::expected<void, ReceiptLineError> visit_receipt_lines(std::string_view text,
                                                          const std::function<void(records::ActionReceipt&&)>& take) {
    // Counts every line, blank ones included, so an error's line number matches the line's
    // position in the text.
    std::size_t number = 0;
    std::size_t start = 0;
    // The loop ends once start reaches the end, so text ending in a line feed yields no extra
    // empty line: "a\n" is one line.
    while (start < text.size()) {
        ++number;
        const std::size_t feed = text.find('\n', start);
        std::string_view line;
        if (feed == std::string_view::npos) {
            line = text.substr(start);
            start = text.size();
        } else {
            line = text.substr(start, feed - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            start = feed + 1;
        }
        if (platform::is_unicode_blank(line)) continue;
        auto receipt = records::read_action_receipt_text(line);
        // Stops at the first bad line; receipts already handed to take stay with the caller.
        if (!receipt) return std::unexpected(ReceiptLineError{number, receipt.error().text()});
        take(std::move(*receipt));
    }
    return {};
}

std::expected<std::vector<records::ActionReceipt>, ReceiptLineError> read_receipt_lines(std::string_view text) {
    std::vector<records::ActionReceipt> receipts;
    auto read =
        visit_receipt_lines(text, [&](records::ActionReceipt&& receipt) { receipts.push_back(std::move(receipt)); });
    if (!read) return std::unexpected(std::move(read.error()));
    return receipts;
}

}  // namespace ozra::evidence
