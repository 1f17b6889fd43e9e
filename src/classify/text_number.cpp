#include "classify/text_number.hpp"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>

namespace ozra::classify {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_digit_at(std::string_view text, std::size_t i) noexcept { return i < text.size() && is_digit(text[i]); }

// "1e3", "2.5E-4", "1e+9": the letter follows a digit (or a point after one) and leads
// to a digit, directly or through a sign.
bool exponent_at(std::string_view text, std::size_t i) noexcept {
    if (text[i] != 'e' && text[i] != 'E') return false;
    if (i == 0) return false;
    const char before = text[i - 1];
    if (!is_digit(before) && !(before == '.' && i >= 2 && is_digit(text[i - 2]))) return false;
    std::size_t next = i + 1;
    if (next < text.size() && (text[next] == '+' || text[next] == '-')) ++next;
    return is_digit_at(text, next);
}

// A comma followed by one or two digits after which no digit comes.
bool decimal_comma_at(std::string_view text, std::size_t i) noexcept {
    if (text[i] != ',') return false;
    std::size_t run = 0;
    while (is_digit_at(text, i + 1 + run)) ++run;
    if (run != 1 && run != 2) return false;
    for (std::size_t k = i + 1 + run; k < text.size(); ++k)
        if (is_digit(text[k])) return false;
    return true;
}

bool changes_meaning(std::string_view text) noexcept {
    bool seen_digit = false;
    int points = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_digit(c)) seen_digit = true;
        if (c == '-' && !seen_digit) return true;
        if (c == '.' && ++points > 1) return true;
        if (exponent_at(text, i) || decimal_comma_at(text, i)) return true;
    }
    return false;
}

// Digits with at most one point, after an optional leading minus; at least one digit.
std::optional<double> parse_kept(const std::string& kept) {
    std::size_t at = kept.size() > 0 && kept[0] == '-' ? 1 : 0;
    bool digit = false;
    bool point = false;
    for (std::size_t i = at; i < kept.size(); ++i) {
        if (is_digit(kept[i])) {
            digit = true;
        } else if (kept[i] == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    double value = 0;
    const char* first = kept.data();
    const char* last = kept.data() + kept.size();
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        // Too large for a double, or so small that it rounds to zero.
        bool nonzero_integer_part = false;
        for (std::size_t i = at; i < kept.size() && kept[i] != '.'; ++i)
            if (kept[i] != '0') nonzero_integer_part = true;
        const double magnitude = nonzero_integer_part ? std::numeric_limits<double>::infinity() : 0.0;
        return at == 1 ? -magnitude : magnitude;
    }
    if (ec != std::errc() || end != last) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> numeric_reading(std::string_view text) {
    if (changes_meaning(text)) return std::nullopt;
    std::string kept;
    for (char c : text)
        if (is_digit(c) || c == '-' || c == '.') kept.push_back(c);
    return parse_kept(kept);
}

std::optional<double> unsigned_numeric_reading(std::string_view text) {
    if (changes_meaning(text)) return std::nullopt;
    std::string kept;
    for (char c : text)
        if (is_digit(c) || c == '.') kept.push_back(c);
    return parse_kept(kept);
}

}  // namespace ozra::classify
