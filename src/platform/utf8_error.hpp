#pragma once
// Why bytes are not UTF-8, in the decoder's words that callers put after their own prefix:
//   "invalid utf-8 sequence of N bytes from index I"   (a sequence that can never be valid;
//                                                        N is its longest valid-looking prefix)
//   "incomplete utf-8 byte sequence from index I"      (the bytes end inside a sequence)
// I is the length of the valid prefix.
#include <optional>
#include <string>
#include <string_view>

namespace ozra::platform {

// None for well-formed UTF-8.
std::optional<std::string> utf8_error_text(std::string_view bytes);

}  // namespace ozra::platform
