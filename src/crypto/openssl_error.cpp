/*
 * Turns the oldest entry of OpenSSL's per-thread error queue into text after `what`, then empties
 * the queue; with nothing queued the text is `what` alone.
 */
#include "crypto/openssl_error.hpp"

#include <openssl/err.h>

namespace ozra::crypto {

std::string openssl_error(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof buffer);
    return std::string(what) + ": " + buffer;
}

void openssl_clear_errors() { ERR_clear_error(); }

}  // namespace ozra::crypto
