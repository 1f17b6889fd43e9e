/*
 * Turns a bundle failure into one line of text, choosing the wording by which of the two
 * alternatives the cause variant holds.
 */
#include "evidence/bundle_error.hpp"

#include "platform/path.hpp"

namespace ozra::evidence {

std::string BundleError::message() const {
    if (const auto* io = std::get_if<BundleIoError>(&cause)) {
        return "bundle I/O at " + platform::display_path(io->path) + ": " + io->error.display();
    }
    // Reached only when the cause is not an I/O error, so with just two alternatives std::get
    // finds VerifierNotFound and cannot throw.
    return "standalone verifier binary not found at " + platform::display_path(std::get<VerifierNotFound>(cause).path) +
           " (build the standalone ozra-verify-cli verifier and pass its bytes as verifier_bin)";
}

}  // namespace ozra::evidence
