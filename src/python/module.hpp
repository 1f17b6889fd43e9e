#pragma once
#include <Python.h>

namespace ozra::py {

// Everything PyInit__core does: the sub-interpreter refusal, the module once-cell and the
// module body. Returns a new reference or nullptr with the error set.
PyObject* init_module();

}  // namespace ozra::py
