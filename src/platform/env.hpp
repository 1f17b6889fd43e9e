#pragma once
// Reading the process environment. Values are bytes as the environment holds them; they
// are read anew at every call so that a change takes effect on the next one.
#include <optional>
#include <string_view>

namespace ozra::platform {

// The variable's value, viewing the environment itself (valid until the environment
// changes), or nullopt when the variable is not set. Copy secrets into wiped storage.
std::optional<std::string_view> env_view(const char* name);

// Whether the variable is set, whatever its value (the empty string counts).
inline bool env_present(const char* name) { return env_view(name).has_value(); }

}  // namespace ozra::platform
