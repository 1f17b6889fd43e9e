#pragma once
// A failed `process` or lifecycle call as the module raises it: a bad input is the
// canonicalisation error, anything else the module's general error.
#include <utility>

#include "failure.hpp"
#include "pipeline/call_failure.hpp"

namespace ozra::py {

inline std::unexpected<Failure> call_failure(pipeline::CallFailure failure) {
    return fail(failure.bad_input ? Exc::OzraCanonicalizeError : Exc::OzraError, std::move(failure.message));
}

}  // namespace ozra::py
