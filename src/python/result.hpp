#pragma once
// Converters from C++ results to new Python objects. A failed creation leaves the
// interpreter's error pending.
#include <Python.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "failure.hpp"
#include "ref.hpp"

namespace ozra::py {

inline Outcome<Ref> checked(PyObject* created) {
    if (created == nullptr) return pending();
    return Ref::steal(created);
}

inline Outcome<Ref> to_str(std::string_view text) {
    return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

inline Outcome<Ref> to_bytes(std::span<const std::uint8_t> bytes) {
    return checked(
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size())));
}

inline Outcome<Ref> to_bytes(std::string_view bytes) {
    return checked(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

inline Outcome<Ref> to_bool(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

inline Outcome<Ref> none() { return Ref::borrow(Py_None); }

// Inserts one str item into a dict; false with the interpreter's error pending when that fails.
inline bool set_str_item(PyObject* dict, const char* key, std::string_view text) {
    Outcome<Ref> value = to_str(text);
    return value && PyDict_SetItemString(dict, key, value->get()) == 0;
}

}  // namespace ozra::py
