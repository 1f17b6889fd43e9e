#include "convert.hpp"

#include <string>

#include "exceptions.hpp"
#include "type_name.hpp"

namespace ozra::py {
namespace {

// An int (or an object with __index__); the TypeError of a non-integer keeps its text
// without the class name, so that the caller can put the argument prefix in front; an
// OverflowError is raised unchanged.
Outcome<Ref> to_index(PyObject* object) {
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            Failure f = take_pending_error();
            const auto colon = f.message.find(": ");
            return fail(Exc::TypeError, colon == std::string::npos ? f.message : f.message.substr(colon + 2));
        }
        return pending();
    }
    return index;
}

}  // namespace

std::unexpected<Failure> wrong_type(PyObject* object, const char* target) {
    return fail(Exc::TypeError, "'" + type_qualname(object) + "' object cannot be converted to '" + target + "'");
}

Outcome<std::string_view> str_view(PyObject* object) {
    if (!PyUnicode_Check(object)) return wrong_type(object, "PyString");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    if (text == nullptr) return pending();  // UnicodeEncodeError, raised unchanged
    return std::string_view(text, static_cast<std::size_t>(size));
}

Outcome<Bytes> bytes_view(PyObject* object) {
    if (!PyBytes_Check(object)) return wrong_type(object, "PyBytes");
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(object, &data, &size) != 0) return pending();
    return Bytes(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
}

Outcome<std::uint64_t> unsigned_integer(PyObject* object, std::uint64_t max) {
    auto index = to_index(object);
    if (!index) return std::unexpected(index.error());
    const unsigned long long n = PyLong_AsUnsignedLongLong(index->get());
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) return pending();
    if (n > max) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return pending();
    }
    return static_cast<std::uint64_t>(n);
}

Outcome<void> tuple_of_length(PyObject* object, Py_ssize_t length) {
    if (!PyTuple_Check(object)) return wrong_type(object, "PyTuple");
    const Py_ssize_t size = PyTuple_Size(object);
    if (size < 0) return pending();
    if (size != length) {
        return fail(Exc::TypeError, "expected tuple of length " + std::to_string(length) +
                                        ", but got tuple of length " + std::to_string(size));
    }
    return {};
}

}  // namespace ozra::py
