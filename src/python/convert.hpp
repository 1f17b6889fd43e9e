#pragma once
// Conversions of single Python objects with the frame's TypeError texts ("'<type>' object
// cannot be converted to '<target>'"); the caller puts the "argument '<p>': " prefix in
// front. Used by the binder for the declared kinds and by function bodies that convert
// an Object argument themselves.
#include <Python.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "args.hpp"

namespace ozra::py {

std::unexpected<Failure> wrong_type(PyObject* object, const char* target);

// A str as UTF-8, viewing the object; UnicodeEncodeError is left pending unchanged.
Outcome<std::string_view> str_view(PyObject* object);

// The same for an argument: a long text of mostly three-byte characters is made UTF-8 here
// from its code points (much faster than the interpreter's own encoder) and kept in
// `args`; any other text, and one with a lone surrogate (whose UnicodeEncodeError then
// comes from the UTF-8 road as before), as str_view gives it.
Outcome<std::string_view> str_argument(PyObject* object, Args& args);

// A bytes object, viewed in place.
Outcome<Bytes> bytes_view(PyObject* object);

// An int (or an object with __index__) from 0 to `max`; a larger or negative one leaves
// OverflowError pending.
Outcome<std::uint64_t> unsigned_integer(PyObject* object, std::uint64_t max);

// The items of a sequence argument (any sequence but a str or bytes, which would split
// into characters or ints), each converted by `convert` (PyObject* -> Outcome<Item>).
template <class Item, class Convert>
Outcome<std::vector<Item>> sequence_items(PyObject* object, Convert convert) {
    if (PyUnicode_Check(object) || PyBytes_Check(object) || !PySequence_Check(object)) {
        return wrong_type(object, "Sequence");
    }
    const Py_ssize_t size = PySequence_Size(object);
    if (size < 0) return pending();
    std::vector<Item> items;
    items.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        Ref element = Ref::steal(PySequence_GetItem(object, i));
        if (!element) return pending();
        Outcome<Item> converted = convert(element.get());
        if (!converted) return std::unexpected(std::move(converted.error()));
        items.push_back(std::move(*converted));
    }
    return items;
}

// A tuple of exactly `length` items.
Outcome<void> tuple_of_length(PyObject* object, Py_ssize_t length);

}  // namespace ozra::py
