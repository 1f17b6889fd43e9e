#pragma once
// The module's exception classes, each created once per process on first use, and the
// raisers that turn a Failure into the pending Python exception.
#include <Python.h>

#include <string_view>

#include "failure.hpp"

namespace ozra::py {

// The class object of a module exception (borrowed; lives for the process), or nullptr
// with an internal failure thrown when the interpreter cannot create it.
PyObject* exception_class(Exc cls);

// The short name of a module exception ("OzraError", ...).
std::string_view exception_name(Exc cls);

// The class raised for internal failures, derived directly from BaseException.
PyObject* panic_exception_class();

// Sets the Python error for a failure. Exc::Pending leaves the interpreter's error as is.
void raise(const Failure& failure);

// Sets PanicException with the given text.
void raise_panic(std::string_view message);

// Takes the pending error, normalized, as a new reference to the exception instance
// (nullptr when none is pending).
PyObject* fetch_pending_exception();

// The pending Python error as a Failure (SystemError text when none is pending).
Failure take_pending_error();

}  // namespace ozra::py
