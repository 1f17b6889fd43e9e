#pragma once
// Binds a fast call's arguments to a function's parameters and converts each to the kind
// its table row declares, with the interpreter's own TypeError texts.
#include <Python.h>

#include "args.hpp"
#include "registry.hpp"

namespace ozra::py {

Outcome<Args> bind_arguments(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace ozra::py
