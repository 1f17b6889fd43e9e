#include "protocol/ed25519_verify.hpp"

#include <sodium.h>

#include <span>

#include "crypto/base64.hpp"
#include "protocol/curve_check.hpp"
#include "protocol/debug_text.hpp"

namespace ozra::protocol {

std::string sign_error_message(const SignError& error) {
    switch (error.kind) {
        case SignError::Kind::Malformed: return "malformed signature envelope: " + error.text;
        case SignError::Kind::UnknownAlgorithm:
            return "unsupported signature algorithm `" + error.text + "` \u2014 expected Ed25519";
        case SignError::Kind::VerificationFailed: break;
    }
    return "signature verification failed";
}

std::string sign_error_debug(const SignError& error, bool alternate) {
    std::string out;
    switch (error.kind) {
        case SignError::Kind::Malformed: out = "Malformed"; break;
        case SignError::Kind::UnknownAlgorithm: out = "UnknownAlgorithm"; break;
        case SignError::Kind::VerificationFailed: return "VerificationFailed";
    }
    if (alternate) {
        out += "(\n    ";
        append_debug_quoted(out, error.text);
        out += ",\n)";
    } else {
        out += '(';
        append_debug_quoted(out, error.text);
        out += ')';
    }
    return out;
}

std::expected<void, SignError> verify_ed25519_b64(std::string_view algorithm, std::string_view public_key_b64,
                                                  std::string_view signature_b64,
                                                  std::span<const std::uint8_t> message) {
    if (algorithm != "Ed25519") return std::unexpected(SignError::unknown_algorithm(algorithm));

    // Strict padded base64: no whitespace, padding required, non-zero trailing bits refused.
    const auto key = crypto::base64_decode(public_key_b64);
    if (!key) return std::unexpected(SignError::malformed("public_key not base64"));
    if (key->size() != crypto_sign_PUBLICKEYBYTES) return std::unexpected(SignError::malformed("public_key wrong length"));
    const std::span<const std::uint8_t, 32> key_bytes(key->data(), 32);
    const auto not_on_curve = [] { return std::unexpected(SignError::malformed("public_key not on curve")); };

    const auto signature = crypto::base64_decode(signature_b64);
    if (!signature || signature->size() != crypto_sign_BYTES) {
        // The key's faults are reported before the signature's.
        if (!ed25519_point_on_curve(key_bytes)) return not_on_curve();
        return std::unexpected(SignError::malformed(signature ? "signature wrong length" : "signature not base64"));
    }

    // libsodium decodes the key as a curve point before verifying, so a signature that
    // verifies proves the key is on the curve: the separate curve check only names a failure.
    if (!ed25519_verify_strict(key_bytes, std::span<const std::uint8_t, 64>(signature->data(), 64), message)) {
        if (!ed25519_point_on_curve(key_bytes)) return not_on_curve();
        return std::unexpected(SignError::verification_failed());
    }
    return {};
}

bool ed25519_verify_strict(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                           std::span<const std::uint8_t> message) {
    // libsodium's verification refuses a non-canonical s, a small-order or non-canonical
    // key, a small-order R, and compares the encoding of [s]B - [k]A with R byte for byte.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace ozra::protocol
