/*
 * Finds and trims Unicode White_Space in UTF-8 text. utf8_sequence_length gives the length of a
 * well-formed sequence, decode turns it into a code point, and white_space_length_at combines the
 * two to measure one White_Space character. The front trim steps forward one whole character at a
 * time; the back trim cannot know where the last character starts, so it tries each possible
 * start.
 */
#include "platform/white_space.hpp"

#include <cstddef>

#include "platform/utf8.hpp"

namespace ozra::platform {

namespace {

// Expects `length` from utf8_sequence_length (1 to 4) and checks nothing itself; for example E3 80
// 80 gives (0x3 << 12) | (0 << 6) | 0 = U+3000.
char32_t decode(std::string_view bytes, std::size_t at, std::size_t length) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[at + i])); };
    switch (length) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

// Unlike the Unicode set, this leaves out vertical tab (0x0B).
bool is_ascii_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::size_t white_space_length_at(std::string_view text, std::size_t at) noexcept {
    const std::size_t length = utf8_sequence_length(text, at);
    // A length of 0 returns before decode, so decode never sees a sequence that is not
    // well-formed.
    if (length == 0 || !is_unicode_white_space(decode(text, at, length))) return 0;
    return length;
}

bool is_unicode_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t length = white_space_length_at(text, start);
        if (length == 0) break;
        start += length;
    }
    text.remove_prefix(start);
    // From the end: a White_Space character is at most three bytes long; try each length.
    for (;;) {
        std::size_t cut = 0;
        for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
            const std::size_t at = text.size() - length;
            // A candidate counts only if a sequence starting there ends exactly at the text's end;
            // for "a" C2 A0 the 1-byte try at A0 gives 0, and the 2-byte try at C2 decodes U+00A0
            // and cuts 2.
            if (utf8_sequence_length(text, at) == length && white_space_length_at(text, at) == length) {
                cut = length;
                break;
            }
        }
        if (cut == 0) return text;
        text.remove_suffix(cut);
    }
}

// An empty text trims to empty, so it counts as blank.
bool is_unicode_blank(std::string_view text) noexcept { return trim_unicode_white_space(text).empty(); }

// Works byte by byte; bytes of multi-byte characters never match the ASCII set.
std::string_view trim_ascii_white_space(std::string_view text) noexcept {
    while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace ozra::platform
