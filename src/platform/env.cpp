/*
 * Looks up one variable per call and turns getenv's null into nullopt.
 */
#include "platform/env.hpp"

#include <cstdlib>

namespace ozra::platform {

std::optional<std::string_view> env_view(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

}  // namespace ozra::platform
