/*
 * Measures a receipt's compact JSON line against the chain-line bounds before anything is written.
 * chain_line_values walks the receipt's top-level members and counts the values of each one except
 * "transparency". measured_line writes the receipt once and checks its bytes, then its values.
 * chain_line and parkable_line both build on measured_line, and parkable_line also demands the
 * suspension margins on top.
 */
#include "pipeline/chain_line_bounds.hpp"

#include <utility>

#include "json/nesting.hpp"
#include "json/reader.hpp"

namespace ozra::pipeline {

// Example: {"alg":"a","transparency":[1,2]} counts 1 for "alg", skips the proofs, and returns 1
// more for the object itself, so 2.
std::size_t chain_line_values(std::string_view receipt_text) {
    json::Reader r(receipt_text, json::Input::Text);
    std::size_t values = 0;
    std::size_t rest = 0;
    // A text that does not open with an object leaves `rest` at 0, so the final line counts all of
    // it.
    if (r.peek_ws() == '{') {
        r.eat();
        bool first = true;
        for (;;) {
            auto more = r.next_key(first);
            // A present false means the closing brace was reached: every member has been weighed.
            if (more && !*more) return values + 1;  // the receipt's object itself
            if (!more) break;
            auto key = r.string();
            if (!key) break;
            // The transparency value is still skipped, to move the reader past it, but it adds
            // nothing.
            const bool built = *key != "transparency";
            if (!r.colon()) break;
            r.peek_ws();
            const std::size_t start = r.index();
            if (!r.skip_value()) break;
            if (built) values += json::value_count_bound(receipt_text.substr(start, r.index() - start));
            // When a later member faults, the count resumes from here and takes the rest of the
            // text whole.
            rest = r.index();
        }
    }
    return values + json::value_count_bound(receipt_text.substr(rest));
}

namespace {

// A receipt's line (its compact JSON, no line feed) and the values it holds, or the refusal
// of a line past a bound.
struct MeasuredLine {
    std::string text;
    std::size_t values = 0;
};

std::expected<MeasuredLine, std::string> measured_line(const records::ActionReceipt& receipt) {
    std::string line = records::write_action_receipt_json(receipt);
    // The bytes are measured before chain_line adds the line feed, so the bound leaves that feed
    // out.
    if (line.size() > kMaxChainLineBytes) {
        return std::unexpected("the receipt would be a chain line of " + std::to_string(line.size()) +
                               " bytes, more than the " + std::to_string(kMaxChainLineBytes) +
                               " (64 MiB) a chain line may hold: ozra-verify-cli and the decision-key check read "
                               "no longer one");
    }
    // Values are counted only once the byte bound holds, so the walk never runs over a line longer
    // than 64 MiB.
    const std::size_t values = chain_line_values(line);
    if (values > kMaxChainLineValues) {
        return std::unexpected("the receipt would be a chain line whose content and signatures hold " +
                               std::to_string(values) +
                               " JSON values (an array or object counts once, as each value in it does), more "
                               "than the " +
                               std::to_string(kMaxChainLineValues) +
                               " a chain line may hold: the decision-key check reads no more of one");
    }
    return MeasuredLine{std::move(line), values};
}

}  // namespace

std::expected<std::string, std::string> chain_line(const records::ActionReceipt& receipt) {
    auto measured = measured_line(receipt);
    if (!measured) return std::unexpected(std::move(measured.error()));
    measured->text += '\n';
    return std::move(measured->text);
}

std::expected<void, std::string> parkable_line(const records::ActionReceipt& pending) {
    auto measured = measured_line(pending);
    if (!measured) return std::unexpected(std::move(measured.error()));
    // Neither subtraction can wrap, since each margin (65536 bytes, 64 values) lies far below its
    // bound.
    if (measured->text.size() > kMaxChainLineBytes - kSuspensionMarginBytes) {
        return std::unexpected("an action for a human whose receipt is a chain line of " +
                               std::to_string(measured->text.size()) +
                               " bytes may not be parked: process_suspend adds up to " +
                               std::to_string(kSuspensionMarginBytes) + " bytes to it, and a chain line may hold " +
                               std::to_string(kMaxChainLineBytes) + " (64 MiB)");
    }
    if (measured->values > kMaxChainLineValues - kSuspensionMarginValues) {
        return std::unexpected("an action for a human whose receipt's content and signatures hold " +
                               std::to_string(measured->values) +
                               " JSON values may not be parked: process_suspend adds up to " +
                               std::to_string(kSuspensionMarginValues) +
                               " values to them, and a chain line may hold " + std::to_string(kMaxChainLineValues));
    }
    return {};
}

}  // namespace ozra::pipeline
