#include "toml/key_depth_guard.hpp"

#include <string>

#include "platform/utf8.hpp"

namespace ozra::toml {

namespace {

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '+' || c == ':' || c == '.';
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::optional<Error> run() {
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\n') {
                new_line(i_ + 1);
                ++i_;
            } else if (c == '#') {
                while (i_ < text_.size() && text_[i_] != '\n') ++i_;
            } else if (c == '"' || c == '\'') {
                skip_string(c);
            } else if (is_word_byte(c)) {
                if (auto e = word()) return e;
            } else {
                ++i_;
            }
        }
        return std::nullopt;
    }

private:
    void new_line(std::size_t start) {
        ++line_;
        line_start_ = start;
        dots_ = 0;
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

    std::optional<Error> word() {
        const std::size_t start = i_;
        std::size_t dots = 0;
        while (i_ < text_.size() && is_word_byte(text_[i_])) {
            if (text_[i_] == '.') ++dots;
            ++i_;
        }
        const char first = text_[start];
        const bool numeric = (first >= '0' && first <= '9') || first == '+' || first == '-';
        if (numeric && dots <= 1) return std::nullopt;
        if (dots_ + dots <= kMaxDottedKeyPartsPerLine) {
            dots_ += dots;
            return std::nullopt;
        }
        // The place of the first dot over the limit.
        std::size_t at = start;
        for (;; ++at)
            if (text_[at] == '.' && ++dots_ > kMaxDottedKeyPartsPerLine) break;
        const std::string_view before = text_.substr(line_start_, at - line_start_);
        const auto column = static_cast<std::uint32_t>(platform::utf8_character_count(before) + 1);
        return Error{"more than " + std::to_string(kMaxDottedKeyPartsPerLine) + " dotted-key dots on one line",
                     Span{Location{line_, column}, Location{line_, column + 1}},
                     {}};
    }

    std::string_view text_;
    std::size_t i_ = 0;
    std::uint32_t line_ = 1;
    std::size_t line_start_ = 0;
    std::size_t dots_ = 0;
};

}  // namespace

std::optional<Error> check_dotted_key_depth(std::string_view text) { return Scanner(text).run(); }

}  // namespace ozra::toml
