#include "convert.hpp"

#include <optional>
#include <span>
#include <string>

#include "platform/lent_buffer.hpp"
#include "platform/utf32.hpp"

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

namespace {

// The interpreter's own UTF-8 encoder is slowest on dense three-byte text (CJK and the
// like), where copying out the code points and encoding them here takes less than half its
// time; on ASCII it hands over what it holds, and on mixed text it is about as fast and
// keeps its result with the str, so that a str used again costs nothing. So only long
// texts whose characters, sampled evenly, are mostly three-byte ones take the detour.
constexpr Py_ssize_t kWideTextFrom = 4096;
constexpr Py_ssize_t kSamples = 64;

bool mostly_three_byte_characters(PyObject* object, Py_ssize_t length) {
    Py_ssize_t three_byte = 0;
    for (Py_ssize_t k = 0; k < kSamples; ++k) {
        const Py_UCS4 c = PyUnicode_ReadChar(object, k * (length - 1) / (kSamples - 1));
        if (c == static_cast<Py_UCS4>(-1)) {
            PyErr_Clear();
            return false;
        }
        if (c >= 0x800 && c < 0x10000) ++three_byte;
    }
    return three_byte * 4 >= kSamples * 3;
}

std::optional<std::string_view> wide_text(PyObject* object, Args& args) {
    const Py_ssize_t length = PyUnicode_GetLength(object);
    if (length < kWideTextFrom || !mostly_three_byte_characters(object, length)) return std::nullopt;
    const auto count = static_cast<std::size_t>(length);
    platform::LentString code_points(platform::BufferSlot::CodePoints);
    bool copied = false;
    code_points.text().resize_and_overwrite(count * sizeof(Py_UCS4), [&](char* buffer, std::size_t size) {
        copied = PyUnicode_AsUCS4(object, reinterpret_cast<Py_UCS4*>(buffer), length, 0) != nullptr;
        return size;
    });
    if (!copied) {
        PyErr_Clear();
        return std::nullopt;
    }
    const std::span<const std::uint32_t> units(reinterpret_cast<const std::uint32_t*>(code_points.text().data()), count);
    std::string& text = args.kept_text();
    bool converted = false;
    text.resize_and_overwrite(platform::utf8_from_utf32_capacity(count), [&](char* out, std::size_t) {
        const auto written = platform::utf8_from_utf32(units, out);
        converted = written.has_value();
        return written.value_or(0);
    });
    if (!converted) {  // a lone surrogate: the UTF-8 road raises its error as before
        args.drop_last_text();
        return std::nullopt;
    }
    return std::string_view(text);
}

}  // namespace

Outcome<std::string_view> str_argument(PyObject* object, Args& args) {
    if (PyUnicode_Check(object)) {
        if (auto wide = wide_text(object, args)) return *wide;
    }
    return str_view(object);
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
