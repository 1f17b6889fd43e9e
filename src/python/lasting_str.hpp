#pragma once
// Python strs that a function hands out on every call (dict keys, names of enumeration
// variants), made on first use and kept for the life of the process. The module lives in
// one interpreter only and every call holds the GIL, so one slot per text is enough.
// Borrowed references; nullptr with the interpreter's error pending when the creation
// fails (the slot stays empty and the next call tries again).
#include <Python.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "json/enumeration.hpp"

namespace ozra::py {

inline PyObject* lasting_str(PyObject*& slot, std::string_view text) {
    if (slot == nullptr) slot = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    return slot;
}

template <class E>
PyObject* display_name_str(E value) {
    static std::array<PyObject*, json::enumeration<E>.variants.size()> slots{};
    return lasting_str(slots[static_cast<std::size_t>(value)], json::display_name(value));
}

template <class E>
PyObject* wire_name_str(E value) {
    static std::array<PyObject*, json::enumeration<E>.variants.size()> slots{};
    return lasting_str(slots[static_cast<std::size_t>(value)], json::wire_name(value));
}

}  // namespace ozra::py
