#pragma once
// How an assembly error leaves a module function. The two assembly functions show the code
// in brackets and raise OzraOperatorKeyMismatch for that one code; the signing and
// co-signing functions put their own name in front and always raise OzraError.
#include <string>
#include <string_view>

#include "failure.hpp"
#include "protocol/assemble_error.hpp"

namespace ozra::py {

inline std::unexpected<Failure> assemble_failure_with_code(const protocol::AssembleError& error) {
    const Exc cls = error.is<protocol::AssembleError::OperatorKeyMismatch>() ? Exc::OzraOperatorKeyMismatch
                                                                              : Exc::OzraError;
    return fail(cls, "[" + std::string(error.code()) + "] " + error.display());
}

inline std::unexpected<Failure> assemble_failure_in(std::string_view function, const protocol::AssembleError& error) {
    return fail(Exc::OzraError, std::string(function) + ": " + error.display());
}

}  // namespace ozra::py
