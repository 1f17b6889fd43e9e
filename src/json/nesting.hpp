#pragma once
// How deep a JSON text nests: the most arrays and objects open at once, which is what the
// reader's nesting limit (reader.hpp) counts. Used to refuse, before anything is signed,
// a document that could not be read back.
#include <cstddef>
#include <string_view>

namespace ozra::json {

// The text is JSON as the writer makes it (its strings closed); a scalar nests 0 levels,
// [] and {} one, [[1]] two. Strings are skipped, brackets inside them included.
std::size_t nesting_depth(std::string_view json_text) noexcept;

}  // namespace ozra::json
