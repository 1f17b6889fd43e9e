#include "toml/key_depth_guard.hpp"

#include <string>
#include <vector>

#include "json/error.hpp"
#include "platform/utf8.hpp"

namespace ozra::toml {

namespace {

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '+' || c == ':' || c == '.';
}

// Follows the document's structure only as far as the counting needs it: where a key
// stands (at the start of a line outside brackets, in a header, after "{" or after a comma
// of an inline table) and which inline tables and arrays are open. A malformed document may
// lead it astray; the syntax check then refuses that document at or before that point.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {
        // A byte order mark is no content: a header may follow it.
        if (text_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    }

    KeyDepthScan run() {
        KeyDepthScan out;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\n') {
                end_of_line();
                new_line(i_ + 1);
                ++i_;
            } else if (c == '#') {
                while (i_ < text_.size() && text_[i_] != '\n') ++i_;
            } else if (c == '"' || c == '\'') {
                at_start_ = false;
                skip_string(c);
            } else if (is_word_byte(c)) {
                if (auto e = word()) {
                    out.too_many_dots = std::move(e);
                    return out;
                }
            } else {
                punctuation(c);
                ++i_;
            }
        }
        out.too_deep = std::move(too_deep_);
        out.too_deep_at = too_deep_at_;
        out.number_like_parts = std::move(number_like_parts_);
        return out;
    }

private:
    struct Open {
        bool inline_table;    // "{" rather than "["
        std::size_t path;     // the key path's depth where it opened
    };

    void new_line(std::size_t start) {
        ++line_;
        line_start_ = start;
        line_dots_before_ = 0;
        line_dots_ = 0;
    }

    // A line break outside brackets ends a header or a key/value pair: a key comes next.
    void end_of_line() {
        if (!open_.empty()) return;
        in_header_ = false;
        key_ = true;
        at_start_ = true;
        path_ = header_path_;
    }

    void punctuation(char c) {
        switch (c) {
            case ' ':
            case '\t':
            case '\r': return;
            case '[':
                if (at_start_) {
                    in_header_ = true;
                    key_ = true;
                    path_ = 0;
                } else if (!in_header_) {
                    open(false);
                }
                break;
            case ']':
                if (in_header_) {
                    in_header_ = false;
                    header_path_ = path_ + 1;
                    path_ = header_path_;
                    key_ = false;
                } else {
                    close();
                }
                break;
            case '{': open(true); break;
            case '}': close(); break;
            case ',':
                if (!beyond_.empty()) {
                    key_ = beyond_.back();
                } else if (!open_.empty()) {
                    path_ = open_.back().path;
                    key_ = open_.back().inline_table;
                }
                break;
            case '=': key_ = false; break;
            default: break;
        }
        at_start_ = false;
    }

    // Past the nesting the syntax checker allows, which refuses the document there, only
    // the kinds are kept: a bit each, however many brackets the text opens.
    void open(bool inline_table) {
        if (open_.size() <= kMaxNestingDepth) open_.push_back(Open{inline_table, path_});
        else beyond_.push_back(inline_table);
        key_ = inline_table;
    }

    void close() {
        key_ = false;
        if (!beyond_.empty()) {
            beyond_.pop_back();
            return;
        }
        if (open_.empty()) return;
        path_ = open_.back().path;
        open_.pop_back();
    }

    bool starts_with(std::string_view s) const { return text_.substr(i_, s.size()) == s; }

    void skip_string(char quote) {
        const std::string_view triple = quote == '"' ? "\"\"\"" : "'''";
        if (starts_with(triple)) {
            i_ += 3;
            while (i_ < text_.size() && !starts_with(triple)) {
                if (text_[i_] == '\\' && quote == '"' && i_ + 1 < text_.size()) {
                    if (text_[i_ + 1] == '\n') new_line(i_ + 2);
                    i_ += 2;
                    continue;
                }
                if (text_[i_] == '\n') new_line(i_ + 1);
                ++i_;
            }
            i_ += 3;
            // A closing delimiter may be preceded by up to two quotes of the content.
            for (int k = 0; k < 2 && i_ < text_.size() && text_[i_] == quote; ++k) ++i_;
            return;
        }
        ++i_;
        while (i_ < text_.size() && text_[i_] != quote && text_[i_] != '\n') {
            if (text_[i_] == '\\' && quote == '"' && i_ + 1 < text_.size() && text_[i_ + 1] != '\n') ++i_;
            ++i_;
        }
        if (i_ < text_.size() && text_[i_] == quote) ++i_;
    }

    Error refusal_at(std::size_t at, std::string message) const {
        const std::string_view before = text_.substr(line_start_, at - line_start_);
        const auto column = static_cast<std::uint32_t>(platform::utf8_character_count(before) + 1);
        return Error{std::move(message), Span{Location{line_, column}, Location{line_, column + 1}}, {}};
    }

    static std::string too_many_dots() {
        return "more than " + std::to_string(kMaxDottedKeyPartsPerLine) + " dotted-key dots on one line";
    }

    // Returns the refusal of the rule as it stood before, which comes first; the others are
    // kept when they are the first of their kind.
    std::optional<Error> word() {
        at_start_ = false;
        const std::size_t start = i_;
        std::size_t dots = 0;
        for (; i_ < text_.size() && is_word_byte(text_[i_]); ++i_)
            if (text_[i_] == '.') ++dots;
        if (dots == 0) return std::nullopt;
        const char first = text_[start];
        const bool numeric = (first >= '0' && first <= '9') || first == '+' || first == '-';
        // Before, a word that looked like a number with at most one dot went uncounted,
        // wherever it stood.
        const bool counted_before = !numeric || dots > 1;
        if (!counted_before && !key_) return std::nullopt;
        for (std::size_t at = start; at < i_; ++at) {
            if (text_[at] != '.') continue;
            if (counted_before && ++line_dots_before_ > kMaxDottedKeyPartsPerLine)
                return refusal_at(at, too_many_dots());
            if (++line_dots_ > kMaxDottedKeyPartsPerLine && !number_like_parts_)
                number_like_parts_ = refusal_at(at, too_many_dots());
            if (key_ && ++path_ > kMaxNestingDepth && !too_deep_) {
                too_deep_ = refusal_at(at, std::string(json::msg::recursion_limit));
                too_deep_at_ = at;
            }
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t i_ = 0;
    std::uint32_t line_ = 1;
    std::size_t line_start_ = 0;
    std::size_t line_dots_before_ = 0;  // dots the rule counted before key parts were told apart
    std::size_t line_dots_ = 0;         // those and every dot between key parts
    bool key_ = true;                   // a key (part) comes next
    bool at_start_ = true;              // nothing yet on this line, outside brackets
    bool in_header_ = false;
    std::size_t header_path_ = 0;       // tables the last header opened
    std::size_t path_ = 0;              // tables the current key path opens, counted from the root
    std::vector<Open> open_;
    std::vector<bool> beyond_;
    std::optional<Error> too_deep_;
    std::size_t too_deep_at_ = 0;
    std::optional<Error> number_like_parts_;
};

}  // namespace

KeyDepthScan scan_dotted_keys(std::string_view text) { return Scanner(text).run(); }

}  // namespace ozra::toml
