#pragma once
// The built-in documents of data/, compiled into the module at build time. Names are paths
// relative to data/ ("taxonomy.toml", "tsa/Free_TSA_Root_CA.der"); the bytes live for the
// whole process.
#include <optional>
#include <string_view>

namespace ozra::platform {

std::optional<std::string_view> embedded_file(std::string_view name);

}  // namespace ozra::platform
