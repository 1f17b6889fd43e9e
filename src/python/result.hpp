#pragma once
// Converters from C++ results to new Python objects. A failed creation leaves the
// interpreter's error pending.
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "failure.hpp"
#include "platform/bytes.hpp"
#include "ref.hpp"

namespace ozra::py {

inline Outcome<Ref> checked(PyObject* created) {
    if (created == nullptr) return pending();
    return Ref::steal(created);
}

inline Outcome<Ref> to_str(std::string_view text) {
    return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

inline Outcome<Ref> to_bytes(std::string_view bytes) {
    return checked(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

inline Outcome<Ref> to_bytes(std::span<const std::uint8_t> bytes) { return to_bytes(platform::as_text(bytes)); }

inline Outcome<Ref> to_bool(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

inline Outcome<Ref> none() { return Ref::borrow(Py_None); }

inline Outcome<Ref> to_int(std::uint64_t n) { return checked(PyLong_FromUnsignedLongLong(n)); }

// A new tuple holding the items, in order; it takes them over.
template <std::size_t N>
Outcome<Ref> to_tuple(std::array<Ref, N> items) {
    Outcome<Ref> tuple = checked(PyTuple_New(static_cast<Py_ssize_t>(N)));
    if (!tuple) return tuple;
    for (std::size_t i = 0; i < N; ++i) {
        if (PyTuple_SetItem(tuple->get(), static_cast<Py_ssize_t>(i), items[i].release()) != 0) return pending();
    }
    return tuple;
}

// Inserts one converted item into a dict; false with the interpreter's error pending when
// the conversion or the insertion fails.
inline bool set_item(PyObject* dict, const char* key, Outcome<Ref> value) {
    return value && PyDict_SetItemString(dict, key, value->get()) == 0;
}

// Inserts one str item into a dict; false with the interpreter's error pending when that
// fails.
inline bool set_str_item(PyObject* dict, const char* key, std::string_view text) {
    return set_item(dict, key, to_str(text));
}

}  // namespace ozra::py
