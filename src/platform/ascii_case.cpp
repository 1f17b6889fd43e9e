/*
 * Changes the case of ASCII letters one byte at a time and compares texts without regard to case,
 * folding each byte pair in place rather than building lowered copies.
 */
#include "platform/ascii_case.hpp"

namespace ozra::platform {

namespace {

// Bytes outside the two letter ranges, UTF-8 bytes included, fall through unchanged.
constexpr char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    // Folding keeps lengths, so texts of different lengths can never match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace ozra::platform
