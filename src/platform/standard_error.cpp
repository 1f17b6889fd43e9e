/*
 * Writes text to descriptor 2 in as many write calls as needed, retrying interrupted calls and
 * giving up silently otherwise.
 */
#include "platform/standard_error.hpp"

#include <unistd.h>

#include <cerrno>

namespace ozra::platform {

void write_standard_error(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace ozra::platform
