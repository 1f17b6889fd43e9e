/*
 * Encodes one code point into a four-byte stack buffer with put_utf8, then appends the one to four
 * bytes written, counted from the returned end pointer.
 */
#include "json/utf8.hpp"

#include <cstring>
#include <string>

namespace ozra::json {

void append_utf8(std::string& out, std::uint32_t cp) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(put_utf8(bytes, cp) - bytes));
}

}  // namespace ozra::json
