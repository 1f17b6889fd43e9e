#pragma once
// Python as an independent oracle in native tests: runs a few statements in the embedded
// interpreter (started on first use) with some byte strings bound to names, and gives back
// what the statements left in `result` (a str as UTF-8, or bytes as they are).
#include <Python.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ozra::test {

inline std::optional<std::string> python_run(
    const char* statements, std::initializer_list<std::pair<const char*, std::string_view>> bytes = {}) {
    if (!Py_IsInitialized()) Py_InitializeEx(0);
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    for (const auto& [name, value] : bytes) {
        PyObject* b = PyBytes_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
        PyDict_SetItemString(globals, name, b);
        Py_DECREF(b);
    }
    std::optional<std::string> out;
    PyObject* ran = PyRun_String(statements, Py_file_input, globals, globals);
    if (ran == nullptr) PyErr_Print();
    PyObject* result = ran != nullptr ? PyDict_GetItemString(globals, "result") : nullptr;
    if (result != nullptr && PyUnicode_Check(result)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(result, &size);
        if (text != nullptr) out.emplace(text, static_cast<std::size_t>(size));
    } else if (result != nullptr && PyBytes_Check(result)) {
        out.emplace(PyBytes_AsString(result), static_cast<std::size_t>(PyBytes_Size(result)));
    }
    Py_XDECREF(ran);
    Py_DECREF(globals);
    return out;
}

}  // namespace ozra::test
