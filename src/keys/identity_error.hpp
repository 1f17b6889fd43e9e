#pragma once
// The errors of every key operation. Their display texts are the messages callers show,
// after their own prefixes; a KeystoreError inside an IdentityError shows behind
// "keystore: ".
#include <cstdint>
#include <string>
#include <variant>

#include "platform/os_error.hpp"

namespace ozra::keys {

// Failures of reading, opening or writing a sealed key container.
struct KeystoreError {
    struct UnknownKind {
        std::uint8_t byte;
    };
    struct WrongKind {};
    struct Truncated {
        std::string reason;
    };
    struct EmptyPassphrase {};
    struct KeyDerivation {
        std::string text;
    };
    struct ArgonMemoryTooHigh {
        std::uint32_t given;
        std::uint32_t maximum;
    };
    struct Crypto {
        std::string text;
    };
    struct DecryptionFailed {};
    struct Kms {
        std::string text;
    };
    using Variant = std::variant<UnknownKind, WrongKind, Truncated, EmptyPassphrase, KeyDerivation, ArgonMemoryTooHigh,
                                 Crypto, DecryptionFailed, Kms>;

    Variant value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    std::string display() const;
};

struct IdentityError {
    struct Io {
        std::string path;  // as given; shown with invalid UTF-8 replaced
        platform::OsError error;
    };
    struct WrongLength {
        std::string path;
        std::uint64_t expected;
        std::uint64_t actual;
    };
    struct AlreadyExists {
        std::string path;
    };
    struct UnsupportedAlgorithm {
        std::string text;
    };
    struct MalformedEnvelope {
        std::string text;
    };
    struct VerificationFailed {};
    struct UnsupportedCanonicalization {
        std::string text;
    };
    struct Keystore {
        KeystoreError error;
    };
    struct PassphraseRequired {};
    using Variant = std::variant<Io, WrongLength, AlreadyExists, UnsupportedAlgorithm, MalformedEnvelope,
                                 VerificationFailed, UnsupportedCanonicalization, Keystore, PassphraseRequired>;

    Variant value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    // An Io failure because the path (or a directory above it) does not exist.
    bool is_not_found() const;
    std::string display() const;
};

}  // namespace ozra::keys
