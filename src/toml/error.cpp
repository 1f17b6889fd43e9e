/*
 * Renders a TOML error as text. Without a known span it gives the message and the dotted key path.
 * With one, it gives a header naming line and column, the source line, a caret row under the span,
 * then the message. A helper cuts that line out of the source by counting line breaks.
 */
#include "toml/error.hpp"

#include <cstddef>

#include "platform/utf8.hpp"

namespace ozra::toml {

namespace {

// The text of line `line` (from 1) without its line break; empty past the end.
std::string_view source_line(std::string_view source, std::uint32_t line) {
    std::size_t start = 0;
    // The loop skips line minus one breaks; asking for a line past the last break returns empty
    // text, so the source row is then blank.
    for (std::uint32_t l = 1; l < line; ++l) {
        std::size_t nl = source.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    std::size_t end = source.find('\n', start);
    std::string_view text = source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A CRLF line break leaves its carriage return before the newline, and it is dropped here.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

}  // namespace

std::string Error::render(std::string_view source) const {
    std::string out;
    if (!span.known()) {
        out.append(message).push_back('\n');
        if (!keys.empty()) {
            out.append("in `");
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (i != 0) out.push_back('.');
                out.append(keys[i]);
            }
            out.append("`\n");
        }
        return out;
    }
    const std::string line_number = std::to_string(span.begin.line);
    const std::string gutter(line_number.size() + 1, ' ');
    const std::string_view content = source_line(source, span.begin.line);
    const std::size_t column = span.begin.column == 0 ? 1 : span.begin.column;

    // One caret per character of the span on its first line, at least one.
    const std::size_t line_length = platform::utf8_character_count(content);
    std::size_t carets = 1;
    if (span.end.line == span.begin.line && span.end.column > span.begin.column)
        carets = span.end.column - span.begin.column;
    else if (span.end.line > span.begin.line && line_length + 1 > column)
        carets = line_length + 1 - column;
    // Example: on a 10-character line, a span from column 8 to 15 asks for 7 carets, but 8 + 7
    // exceeds 11, so the count is cut to 11 - 8 = 3, ending at the line's last character.
    if (column + carets > line_length + 1) carets = line_length + 1 > column ? line_length + 1 - column : 1;

    out.append("TOML parse error at line ").append(line_number);
    out.append(", column ").append(std::to_string(column)).push_back('\n');
    out.append(gutter).append("|\n");
    out.append(line_number).append(" | ").append(content).push_back('\n');
    out.append(gutter).push_back('|');
    out.append(column, ' ');
    out.append(carets, '^').push_back('\n');
    out.append(message).push_back('\n');
    return out;
}

}  // namespace ozra::toml
