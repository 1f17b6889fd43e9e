#pragma once
// OpenSSL reports failures through a per-thread queue; these helpers turn its oldest entry
// into text and leave the queue empty, so that no stale entry colours a later call.
#include <string>

namespace ozra::crypto {

// `what`, then ": " and the library's description of its oldest queued error, if any.
std::string openssl_error(const char* what);

// Drops whatever the library queued (after a failure that is an answer, not a fault).
void openssl_clear_errors();

}  // namespace ozra::crypto
