// The module file's only exported symbol.
#include <Python.h>

#include "module.hpp"

PyMODINIT_FUNC PyInit__core(void) { return ozra::py::init_module(); }
