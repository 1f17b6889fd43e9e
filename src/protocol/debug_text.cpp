#include "protocol/debug_text.hpp"

#include <cstdint>
#include <cstdio>

namespace ozra::protocol {
namespace {

void append_escaped_code_point(std::string& out, std::uint32_t cp) {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
    out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            append_escaped_code_point(out, c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F, the C1 controls, are two bytes in UTF-8: C2 80 to C2 9F.
            append_escaped_code_point(out, static_cast<unsigned char>(text[i + 1]));
            // The second byte is consumed here so the loop skips it; C2 followed by a byte outside
            // 80 to 9F is copied as it is.
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

}  // namespace ozra::protocol
