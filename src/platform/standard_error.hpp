#pragma once
// Notes for the person running the program, written straight to file descriptor 2.
#include <string_view>

namespace ozra::platform {

// Writes the text in full; a standard error that cannot be written is ignored.
void write_standard_error(std::string_view text);

}  // namespace ozra::platform
