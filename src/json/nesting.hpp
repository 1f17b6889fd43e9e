#pragma once
// The shape of a JSON text, seen without reading it: how deep it nests (the most arrays and
// objects open at once, which is what the reader's nesting limit in reader.hpp counts), used
// to refuse before anything is signed a document that could not be read back; and how many
// values it holds, which bounds what reading it would build.
#include <cstddef>
#include <string_view>

namespace ozra::json {

// The text is JSON as the writer makes it (its strings closed); a scalar nests 0 levels,
// [] and {} one, [[1]] two. Strings are skipped, brackets inside them included.
std::size_t nesting_depth(std::string_view json_text) noexcept;

// How many values the text holds at most, one for each array, object, string, number, true,
// false and null (a container counts once, whatever it holds; a member's name counts
// nothing, being stored with its value): one more than its commas and the opening brackets
// outside strings that something other than white space and their closing bracket follows.
// For JSON that is the number of its values exactly. Any text is taken; strings are skipped
// as nesting_depth skips them.
std::size_t value_count_bound(std::string_view json_text) noexcept;

}  // namespace ozra::json
