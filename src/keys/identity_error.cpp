/*
 * Turns each key error case into the one-line text callers show, choosing the text by which
 * alternative the error's variant holds. The Keystore case of an IdentityError nests a
 * KeystoreError and shows it through that error's own display.
 */
#include "keys/identity_error.hpp"

#include "platform/path.hpp"

namespace ozra::keys {
namespace {

// Merges the lambdas below into one visitor, so std::visit calls the lambda whose parameter type
// matches the held alternative.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Two lowercase hex digits for a byte, high nibble first: 0xA7 gives "a7".
std::string hex_byte(std::uint8_t b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[b >> 4], kDigits[b & 0xf]};
}

}  // namespace

std::string KeystoreError::display() const {
    return std::visit(
        Overloaded{
            [](const UnknownKind& e) { return "unknown keystore kind byte: 0x" + hex_byte(e.byte); },
            [](const WrongKind&) { return std::string("keystore container is the wrong kind for this operation"); },
            [](const Truncated& e) { return "keystore container truncated: " + e.reason; },
            [](const EmptyPassphrase&) { return std::string("passphrase must not be empty"); },
            [](const KeyDerivation& e) { return "key derivation failed: " + e.text; },
            [](const ArgonMemoryTooHigh& e) {
                // Names both the cost the container asked for and the maximum, so the message
                // shows by how much the header is over.
                return "keystore Argon2 memory cost " + std::to_string(e.given) + " KiB exceeds the maximum " +
                       std::to_string(e.maximum) + " KiB (rejected before key derivation)";
            },
            [](const Crypto& e) { return "crypto error: " + e.text; },
            [](const DecryptionFailed&) {
                // One text for both causes, since a failed open cannot tell a wrong passphrase
                // from damaged bytes.
                return std::string("decryption failed: wrong passphrase or corrupted keystore");
            },
            [](const Kms& e) { return "kms error: " + e.text; },
        },
        value);
}

// True only for an Io error whose OS error reports not-found; every other case, keystore failures
// included, is false. init_identity mints a key only when this holds.
bool IdentityError::is_not_found() const {
    const auto* io = std::get_if<Io>(&value);
    return io != nullptr && io->error.not_found();
}

std::string IdentityError::display() const {
    using platform::display_path;
    return std::visit(
        Overloaded{
            [](const Io& e) { return "I/O on " + display_path(e.path) + ": " + e.error.display(); },
            [](const WrongLength& e) {
                return "identity key file `" + display_path(e.path) + "` has wrong length: expected " +
                       std::to_string(e.expected) + ", got " + std::to_string(e.actual);
            },
            [](const AlreadyExists& e) {
                return "identity key already exists at `" + display_path(e.path) +
                       "` \xE2\x80\x94 refusing to overwrite";
            },
            [](const UnsupportedAlgorithm& e) {
                return "unsupported signature algorithm `" + e.text + "` \xE2\x80\x94 expected Ed25519";
            },
            [](const MalformedEnvelope& e) { return "malformed signature envelope: " + e.text; },
            [](const VerificationFailed&) { return std::string("signature verification failed"); },
            [](const UnsupportedCanonicalization& e) { return "unsupported canonicalization tag `" + e.text + "`"; },
            [](const Keystore& e) { return "keystore: " + e.error.display(); },
            [](const PassphraseRequired&) {
                return std::string(
                    "a passphrase is required for the encrypted identity key but none was provided (set "
                    "OZRA_KEY_PASSPHRASE or pass one explicitly)");
            },
        },
        value);
}

}  // namespace ozra::keys
