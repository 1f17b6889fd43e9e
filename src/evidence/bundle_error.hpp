#pragma once
// The failures of building an evidence bundle's folder and archive.
#include <string>
#include <variant>

#include "platform/os_error.hpp"

namespace ozra::evidence {

// A file-system step failed at `path`.
struct BundleIoError {
    std::string path;
    platform::OsError error;
};

// The staged copy of the caller's verifier program is gone.
struct VerifierNotFound {
    std::string path;
};

struct BundleError {
    std::variant<BundleIoError, VerifierNotFound> cause;

    // "bundle I/O at <path>: <error>" or "standalone verifier binary not found at <path> (...)".
    std::string message() const;
};

inline BundleError bundle_io_error(std::string path, platform::OsError error) {
    return BundleError{BundleIoError{std::move(path), std::move(error)}};
}

}  // namespace ozra::evidence
