#pragma once
// RFC 8785 canonical bytes straight from JSON text, without building a value: one pass
// that copies what is already canonical (plain strings, short integers) and sorts each
// object's members in place.
//
// It takes the easy road only: on anything the general reader would refuse, and on the
// rare accepted inputs it leaves to the general path (numbers that round to zero, or past
// the double range), it answers nullopt, and the caller reads the text with the reader and
// canonicalizes the value (which gives the same bytes, or the reader's exact error).
#include <optional>
#include <string>
#include <string_view>

namespace ozra::json {

// Writes the canonical bytes into `out` (whatever it held is overwritten) and answers true,
// or false (the contents of `out` then mean nothing).
bool canonical_from_text(std::string_view text, std::string& out);
// The same into a string of its own; nullopt for false.
std::optional<std::string> canonical_from_text(std::string_view text);

}  // namespace ozra::json
