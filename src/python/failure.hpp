#pragma once
// What a module function reports instead of a result: the exception class and its one
// message. The call boundary raises it; nothing below the boundary touches Python errors.
#include <cstdint>
#include <expected>
#include <string>

namespace ozra::py {

// The module's own classes in registration order, then the built-in ones it raises.
enum class Exc : std::uint8_t {
    OzraError,
    OzraVerifyError,
    OzraCanonicalizeError,
    OzraApprovalTokenError,
    OzraApprovalTokenExpired,
    OzraApprovalTokenReplayedNonce,
    OzraApprovalTokenOutOfScope,
    OzraApprovalTokenUnregisteredKey,
    OzraApprovalTokenInvalidSignature,
    OzraApprovalTokenMalformed,
    OzraApprovalTokenInvalidDecision,
    OzraApprovalTokenOutOfDecision,
    OzraDelegationError,
    OzraDelegationMalformed,
    OzraDelegationUnsupportedVersion,
    OzraDelegationOperatorKeyMismatch,
    OzraDelegationInvalidSignature,
    OzraDelegationActionHashMismatch,
    OzraDelegationScopeMismatch,
    OzraDelegationSelfDelegation,
    OzraDelegationNotYetValid,
    OzraDelegationExpired,
    OzraDelegationCoSign,
    OzraPolicyError,
    OzraPolicyParseError,
    OzraPolicyFloorBypass,
    OzraOperatorKeyMismatch,
    // Built-in classes.
    ValueError,
    TypeError,
    RuntimeError,
    ImportError,
    // The interpreter already holds the error (an OverflowError from a conversion, a
    // MemoryError): raise nothing new, just report failure.
    Pending,
};

inline constexpr int kModuleExceptionCount = 27;

struct Failure {
    Exc cls;
    std::string message;
};

template <class T>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(Exc cls, std::string message) {
    return std::unexpected(Failure{cls, std::move(message)});
}

// The interpreter has set an error already; the boundary passes it on unchanged.
inline std::unexpected<Failure> pending() { return std::unexpected(Failure{Exc::Pending, {}}); }

// A broken invariant inside the module. The boundary turns it into PanicException,
// which derives from BaseException so that ordinary handlers do not swallow it.
struct InternalFailure {
    std::string message;
};

}  // namespace ozra::py
