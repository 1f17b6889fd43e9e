#pragma once
#include <Python.h>

#include <string>

namespace ozra::py {

// The __qualname__ of an object's type, as conversion errors show it.
std::string type_qualname(PyObject* object);

}  // namespace ozra::py
