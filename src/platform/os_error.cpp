/*
 * Turns error numbers into text with strerror_r, whichever of its two forms the C library
 * declares, and formats an OsError for display.
 */
#include "platform/os_error.hpp"

#include <cstring>

namespace ozra::platform {
namespace {

// strerror_r comes in two flavours; both are thread-safe, unlike strerror.
[[maybe_unused]] const char* pick(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
// Overload resolution picks the form: an int result of 0 means the text is in buffer, and a
// pointer result is the text itself.
[[maybe_unused]] const char* pick(const char* result, const char*) { return result; }

}  // namespace

std::string describe_errno(int code) {
    char buffer[256] = {};
    const char* text = pick(strerror_r(code, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
    return text;
}

OsError OsError::from_errno(int code) { return OsError{code, describe_errno(code)}; }

std::string OsError::display() const {
    if (code == 0) return text;
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace ozra::platform
