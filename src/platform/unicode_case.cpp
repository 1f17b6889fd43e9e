#include "platform/unicode_case.hpp"

#include "platform/ascii_case.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace ozra::platform {

namespace {

bool is_ascii(std::string_view text) noexcept {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// ICU takes at most INT32_MAX bytes at once. A longer text is mapped in pieces cut before a
// byte that no case rule looks across (an ASCII blank, digit or control: neither cased nor
// case-ignorable), so the pieces give what the whole would; a text without such a byte is
// cut at a character boundary.
std::size_t piece_length(std::string_view text, std::size_t limit) noexcept {
    if (text.size() <= limit) return text.size();
    for (std::size_t at = limit; at > limit / 2; --at) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b <= 0x20 || (b >= '0' && b <= '9')) return at;
    }
    std::size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at == 0 ? limit : at;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    if (is_ascii(text)) return ascii_lower(text);
    constexpr auto limit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = piece_length(text, limit);
        const std::string_view piece = text.substr(0, length);
        const std::size_t before = out.size();
        icu::StringByteSink<std::string> sink(&out);
        UErrorCode status = U_ZERO_ERROR;
        // The root locale: the default mapping, without a language's special rules.
        icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())), sink,
                                  nullptr, status);
        // Only a failed allocation stops ICU here; the piece then falls back to ASCII letters.
        if (U_FAILURE(status)) {
            out.resize(before);
            out += ascii_lower(piece);
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace ozra::platform
