/*
 * Returns the __qualname__ of an object's type as UTF-8 text, or a fixed placeholder when that
 * fails.
 */
#include "type_name.hpp"

#include "ref.hpp"

namespace ozra::py {

std::string type_qualname(PyObject* object) {
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__"));
    if (name) {
        Py_ssize_t size = 0;
        if (const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size)) {
            return std::string(text, static_cast<std::size_t>(size));
        }
    }
    // Either failed call leaves a Python error set; it is cleared so the placeholder returns with
    // none pending.
    PyErr_Clear();
    return "<failed to extract type name>";
}

}  // namespace ozra::py
