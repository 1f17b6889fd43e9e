/*
 * Creates the module's exception classes lazily from a table indexed by Exc, building each class's
 * base first, so the hierarchy appears on demand and each class exists once per process. raise
 * turns a Failure into the pending Python error: built-in classes map directly, and module classes
 * go through exception_class. take_pending_error goes the other way, taking the interpreter's
 * error and rendering it as "QualName: text" inside a RuntimeError Failure. PanicException is kept
 * apart from the table and created by its own once-cell.
 */
#include "exceptions.hpp"

#include <array>
#include <string>

#include "ref.hpp"

namespace ozra::py {
namespace {

struct ClassRow {
    std::string_view name;
    Exc base;  // Exc::Pending marks the root, whose base is the built-in Exception
};

// Row i must describe Exc value i, because exception_class and exception_name index this table by
// the enumerator's value.
constexpr std::array<ClassRow, kModuleExceptionCount> kClasses{{
    {"OzraError", Exc::Pending},
    {"OzraVerifyError", Exc::OzraError},
    {"OzraCanonicalizeError", Exc::OzraError},
    {"OzraApprovalTokenError", Exc::OzraError},
    {"OzraApprovalTokenExpired", Exc::OzraApprovalTokenError},
    {"OzraApprovalTokenReplayedNonce", Exc::OzraApprovalTokenError},
    {"OzraApprovalTokenOutOfScope", Exc::OzraApprovalTokenError},
    {"OzraApprovalTokenUnregisteredKey", Exc::OzraApprovalTokenError},
    {"OzraApprovalTokenInvalidSignature", Exc::OzraApprovalTokenError},
    {"OzraApprovalTokenMalformed", Exc::OzraApprovalTokenError},
    {"OzraApprovalTokenInvalidDecision", Exc::OzraApprovalTokenMalformed},
    {"OzraApprovalTokenOutOfDecision", Exc::OzraApprovalTokenError},
    {"OzraDelegationError", Exc::OzraError},
    {"OzraDelegationMalformed", Exc::OzraDelegationError},
    {"OzraDelegationUnsupportedVersion", Exc::OzraDelegationError},
    {"OzraDelegationOperatorKeyMismatch", Exc::OzraDelegationError},
    {"OzraDelegationInvalidSignature", Exc::OzraDelegationError},
    {"OzraDelegationActionHashMismatch", Exc::OzraDelegationError},
    {"OzraDelegationScopeMismatch", Exc::OzraDelegationError},
    {"OzraDelegationSelfDelegation", Exc::OzraDelegationError},
    {"OzraDelegationNotYetValid", Exc::OzraDelegationError},
    {"OzraDelegationExpired", Exc::OzraDelegationError},
    {"OzraDelegationCoSign", Exc::OzraDelegationError},
    {"OzraPolicyError", Exc::OzraError},
    {"OzraPolicyParseError", Exc::OzraPolicyError},
    {"OzraPolicyFloorBypass", Exc::OzraPolicyError},
    {"OzraOperatorKeyMismatch", Exc::OzraError},
}};

// Process-wide once-cells; filled under the interpreter lock and never emptied.
std::array<PyObject*, kModuleExceptionCount> g_classes{};
// Holds the PanicException class once it has been created; it stays null until the first
// successful creation.
PyObject* g_panic = nullptr;

// A failure with an empty message is shown as "unknown error".
std::string render_error(const Failure& f) {
    return f.message.empty() ? std::string("unknown error") : f.message;
}

}  // namespace

// cls must be one of the module classes, below kModuleExceptionCount; the built-in enumerators
// have no row.
std::string_view exception_name(Exc cls) { return kClasses[static_cast<std::size_t>(cls)].name; }

PyObject* exception_class(Exc cls) {
    const auto index = static_cast<std::size_t>(cls);
    if (g_classes[index] != nullptr) return g_classes[index];
    const ClassRow& row = kClasses[index];
    // The base is created first through recursion. For example, OzraApprovalTokenInvalidDecision
    // builds OzraApprovalTokenMalformed, which builds OzraApprovalTokenError, which builds
    // OzraError, which derives from Exception.
    PyObject* base = row.base == Exc::Pending ? PyExc_Exception : exception_class(row.base);
    // The dotted name makes the class's __module__ "ozra._core" and its __name__ the row's name.
    const std::string qualified = "ozra._core." + std::string(row.name);
    PyObject* created = PyErr_NewExceptionWithDoc(qualified.c_str(), nullptr, base, nullptr);
    if (created == nullptr) {
        throw InternalFailure{"Failed to initialize new exception type.: " +
                              render_error(take_pending_error())};
    }
    // The slot is checked again after creation: if it was filled meanwhile, the new class is
    // released, so each Exc keeps exactly one class object.
    if (g_classes[index] != nullptr) {
        Py_DECREF(created);
    } else {
        g_classes[index] = created;
    }
    return g_classes[index];
}

PyObject* panic_exception_class() {
    if (g_panic == nullptr) {
        // If creation fails, g_panic stays null, the caller sees nullptr with the error pending,
        // and the next call tries again.
        g_panic = PyErr_NewExceptionWithDoc(
            "ozra._core.PanicException",
            "An internal failure of the module (a broken invariant); not an Exception.",
            PyExc_BaseException, nullptr);
    }
    return g_panic;
}

void raise(const Failure& failure) {
    PyObject* cls = nullptr;
    switch (failure.cls) {
        // The error should already be set. If it is not, a SystemError is set so that the function
        // never returns NULL without an exception.
        case Exc::Pending:
            if (PyErr_Occurred() == nullptr) {
                PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
            }
            return;
        case Exc::ValueError: cls = PyExc_ValueError; break;
        case Exc::TypeError: cls = PyExc_TypeError; break;
        case Exc::RuntimeError: cls = PyExc_RuntimeError; break;
        case Exc::ImportError: cls = PyExc_ImportError; break;
        // Module classes may be created here for the first time, and creating one can throw
        // InternalFailure.
        default: cls = exception_class(failure.cls); break;
    }
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(
        failure.message.data(), static_cast<Py_ssize_t>(failure.message.size())));
    // If the message cannot be turned into a str, the conversion's own error stays pending and no
    // other error is set.
    if (!text) return;  // MemoryError is pending
    PyErr_SetObject(cls, text.get());
}

void raise_panic(std::string_view message) {
    PyObject* cls = panic_exception_class();
    if (cls == nullptr) return;
    if (message.empty()) message = "internal failure in ozra._core";
    // The "replace" handler turns malformed UTF-8 in the panic text into replacement characters
    // instead of failing the conversion.
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text) return;
    PyErr_SetObject(cls, text.get());
}

// The stable ABI of Python 3.10 has only the fetch/normalize pair; newer headers mark it
// deprecated in favour of calls the 3.10 ABI lacks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
PyObject* fetch_pending_exception() {
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    if (type == nullptr) return nullptr;
    // Normalization makes the value an exception instance even when the error was raised with only
    // a class or with bare arguments.
    PyErr_NormalizeException(&type, &value, &trace);
    // The traceback is stored on the instance so that it survives after the separate trace
    // reference is dropped.
    if (value != nullptr && trace != nullptr) PyException_SetTraceback(value, trace);
    Py_XDECREF(type);
    Py_XDECREF(trace);
    // The caller owns the returned reference, and the type reference has already been released.
    return value;
}
#pragma GCC diagnostic pop

Failure take_pending_error() {
    Ref v = Ref::steal(fetch_pending_exception());
    // With no pending error, the Failure carries SystemError text but is still of class
    // RuntimeError.
    if (!v) return Failure{Exc::RuntimeError, "SystemError: attempted to fetch exception but none was set"};
    std::string text;
    // The text is built as the class's __qualname__ followed by ": " and str(exception), for
    // example "ValueError: bad seed". If str() fails, the text is only the class name.
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(v.get())), "__qualname__"));
    if (name) {
        if (const char* s = PyUnicode_AsUTF8AndSize(name.get(), nullptr)) text = s;
    }
    if (v) {
        Ref str = Ref::steal(PyObject_Str(v.get()));
        if (str) {
            if (const char* s = PyUnicode_AsUTF8AndSize(str.get(), nullptr)) text += std::string(": ") + s;
        }
    }
    // This clears any error that the attribute or str lookups raised themselves, so no error stays
    // pending. Whatever the original class was, the result is always RuntimeError.
    PyErr_Clear();
    return Failure{Exc::RuntimeError, text};
}

}  // namespace ozra::py
