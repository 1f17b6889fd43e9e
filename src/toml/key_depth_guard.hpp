#pragma once
// A scan run before the syntax check. Tables nested through dotted keys cost the syntax
// checker stack and it sets no limit of its own on them (it bounds only the nesting of
// arrays and inline tables), so the scan refuses:
//  - a line that names more dotted key parts than any real document needs;
//  - a path of dotted key parts that, added up over the header and the keys of the open
//    inline tables and arrays (which may span lines), nests tables deeper than the depth
//    limit: "recursion limit exceeded".
// Strings and comments are skipped. The dot of a number or a time in a value does not
// count; every dot between the parts of a key counts, whatever the parts look like.
#include <cstddef>
#include <optional>
#include <string_view>

#include "toml/error.hpp"

namespace ozra::toml {

inline constexpr std::size_t kMaxDottedKeyPartsPerLine = 32;

// Tables and arrays nest at most this deep below the root table: the root's own values are
// at level 1. A value deeper than that is refused while reading, so that every later walk
// over a document (typed reading, conversion to JSON, destruction) stays shallow.
inline constexpr std::size_t kMaxNestingDepth = 128;

struct KeyDepthScan {
    // A line over the dot limit as counted before key parts that look like numbers were
    // told apart: refused before anything else, as it always was.
    std::optional<Error> too_many_dots;
    // A key path deeper than the limit, and the offset of the dot that goes over it: no
    // text from there on may reach the syntax check.
    std::optional<Error> too_deep;
    std::size_t too_deep_at = 0;
    // A line over the dot limit only through such key parts: refused once the document has
    // read without another fault, so that documents with other faults keep reporting those.
    std::optional<Error> number_like_parts;
};

// Each refusal placed at the first dot over its limit.
KeyDepthScan scan_dotted_keys(std::string_view text);

}  // namespace ozra::toml
