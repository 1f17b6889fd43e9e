#pragma once
// The one routine through which every Ed25519 signature of the system is checked, and
// the error it reports. Keys and signatures arrive as strict, padded standard base64.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ozra::protocol {

struct SignError {
    enum class Kind : std::uint8_t { Malformed, UnknownAlgorithm, VerificationFailed };

    Kind kind;
    // Malformed: the fixed text naming the fault. UnknownAlgorithm: the name given.
    std::string text;

    static SignError malformed(std::string_view fault) { return {Kind::Malformed, std::string(fault)}; }
    static SignError unknown_algorithm(std::string_view name) { return {Kind::UnknownAlgorithm, std::string(name)}; }
    static SignError verification_failed() { return {Kind::VerificationFailed, {}}; }

    friend bool operator==(const SignError&, const SignError&) = default;
};

// "malformed signature envelope: public_key not base64", "unsupported signature algorithm
// `x` — expected Ed25519" or "signature verification failed".
std::string sign_error_message(const SignError& error);

// Malformed("public_key not base64"), UnknownAlgorithm("x") or VerificationFailed. The
// alternate form puts the text on its own indented line followed by a comma.
std::string sign_error_debug(const SignError& error, bool alternate = false);

// Checks, in order, stopping at the first failure: the algorithm name is exactly
// "Ed25519"; the key decodes to 32 bytes that are a curve point; the signature decodes to
// 64 bytes; then strict RFC 8032 verification (canonical s, no small-order key or R,
// cofactorless equation). The message is taken exactly as given: callers put the domain
// tag in front themselves.
// The last step alone, on raw bytes, for callers that fold every fault into one refusal:
// false for a key that is not a canonical point of large order, a non-canonical s, a
// small-order R, or a signature that does not verify. It skips the base64 round trip and
// the separate curve test, whose refusals this check makes anyway.
bool ed25519_verify_strict(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                           std::span<const std::uint8_t> message);

std::expected<void, SignError> verify_ed25519_b64(std::string_view algorithm, std::string_view public_key_b64,
                                                  std::string_view signature_b64,
                                                  std::span<const std::uint8_t> message);

}  // namespace ozra::protocol
