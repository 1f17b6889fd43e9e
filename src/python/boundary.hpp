#pragma once
// The call boundary: every entry into the module runs its body here. An anticipated
// failure becomes the exception of its class; anything thrown is an internal failure and
// becomes PanicException. Nothing unwinds into the interpreter.
#include <Python.h>

#include <exception>

#include "exceptions.hpp"
#include "failure.hpp"
#include "ref.hpp"

namespace ozra::py {

template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        Outcome<Ref> result = body();
        if (result) return result->release();
        raise(result.error());
    } catch (const InternalFailure& e) {
        raise_panic(e.message);
    } catch (const std::exception& e) {
        raise_panic(e.what());
    } catch (...) {
        raise_panic({});
    }
    return nullptr;
}

}  // namespace ozra::py
