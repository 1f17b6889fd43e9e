/*
 * Implements the KeyHandle type as a heap type built from a spec and created once per process.
 * Instances come only from make_key_handle, which constructs the signer and the borrow counter
 * with placement new inside memory from the type's allocator; dealloc destroys both explicitly.
 * Code that reads a key calls borrow_key_handle, which raises the shared-borrow count and holds a
 * reference until the returned KeyBorrow is destroyed, which undoes both.
 */
#include "key_handle.hpp"

#include <new>
#include <utility>

#include "boundary.hpp"
#include "type_name.hpp"

namespace ozra::py {
namespace {

PyObject* g_type = nullptr;  // once-cell

constexpr const char* kClassDoc =
    "An opaque handle to an Ed25519 signing key.\n"
    "\n"
    "Obtain one via `key_from_seed`, `generate_key`, or `load_key`.\n"
    "Use `public_key_b64()` to read the base64 public key.\n"
    "Pass to `sign_action_content` / `cosign_approval`.";

// Setting this as tp_new makes KeyHandle() from Python raise a TypeError, so make_key_handle is
// the only way to create a handle.
PyObject* refuse_constructor(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, "No constructor defined for KeyHandle");
    return nullptr;
}

// The members were built with placement new, so their destructors are run by hand before the
// memory is returned through the type's tp_free slot. The final decref releases the reference to
// the heap type that its instance held.
void dealloc(PyObject* self) {
    auto* handle = reinterpret_cast<KeyHandleObject*>(self);
    PyTypeObject* type = Py_TYPE(self);
    handle->signer.~Ed25519Signer();  // wipes the seed
    handle->borrow.~atomic();
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_slot(self);
    Py_DECREF(reinterpret_cast<PyObject*>(type));
}

PyObject* public_key_b64(PyObject* self, PyObject*) {
    return guarded([&]() -> Outcome<Ref> {
        const KeyHandleObject* handle = nullptr;
        // The borrow lives until the lambda ends, so the handle stays referenced and counted while
        // the key text is read.
        auto borrow = borrow_key_handle(self, &handle);
        if (!borrow) return std::unexpected(borrow.error());
        // The reference points into the signer and is valid only while the borrow is held.
        const std::string& text = handle->signer.public_key_b64();
        Ref out = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
        if (!out) return pending();
        return out;
    });
}

PyMethodDef g_methods[] = {
    {"public_key_b64", public_key_b64, METH_NOARGS,
     "public_key_b64($self)\n--\n\nReturn the base64-encoded Ed25519 public key."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_slots[] = {
    {Py_tp_doc, const_cast<char*>(kClassDoc)},
    {Py_tp_new, reinterpret_cast<void*>(refuse_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_methods, g_methods},
    {0, nullptr},
};

// Because "builtins." is the prefix, the class reports __module__ as builtins. The basic size
// covers the signer and the counter. Without Py_TPFLAGS_BASETYPE the type cannot be subclassed.
PyType_Spec g_spec = {
    "builtins.KeyHandle",
    static_cast<int>(sizeof(KeyHandleObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    g_slots,
};

}  // namespace

PyObject* key_handle_type() {
    if (g_type != nullptr) return g_type;
    PyObject* created = PyType_FromSpec(&g_spec);
    if (created == nullptr) return nullptr;
    // This is the same once-cell pattern as the exception classes: a class created while the slot
    // was filled is released.
    if (g_type != nullptr) {
        Py_DECREF(created);
    } else {
        g_type = created;
    }
    return g_type;
}

namespace {

// The type once the module is running: failing to make it then is a broken module.
PyTypeObject* running_key_handle_type() {
    PyObject* type = key_handle_type();
    if (type == nullptr) {
        // The pending error is printed to stderr, which also clears it, before the failure becomes
        // a PanicException.
        PyErr_Print();
        throw InternalFailure{"failed to create type object for KeyHandle"};
    }
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

PyObject* make_key_handle(keys::Ed25519Signer signer) {
    PyTypeObject* tp = running_key_handle_type();
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
    // The type's own tp_alloc slot is used when present, with the generic allocator as the
    // fallback.
    PyObject* self = alloc != nullptr ? alloc(tp, 0) : PyType_GenericAlloc(tp, 0);
    if (self == nullptr) return nullptr;  // the signer is dropped here, its seed wiped
    auto* handle = reinterpret_cast<KeyHandleObject*>(self);
    // The allocator returns raw object memory, so the signer is moved in with placement new.
    new (&handle->signer) keys::Ed25519Signer(std::move(signer));
    // The counter starts at 0, meaning no borrows.
    new (&handle->borrow) std::atomic<std::intptr_t>(0);
    return self;
}

KeyBorrow::KeyBorrow(KeyHandleObject* handle) : handle_(handle) {
    Py_INCREF(reinterpret_cast<PyObject*>(handle_));
}

KeyBorrow::KeyBorrow(KeyBorrow&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

KeyBorrow::~KeyBorrow() {
    if (handle_ == nullptr) return;
    // Releases the shared borrow, then drops the reference taken by the constructor. A moved-from
    // KeyBorrow has a null handle and skips both steps.
    handle_->borrow.fetch_sub(1);
    Py_DECREF(reinterpret_cast<PyObject*>(handle_));
}

Outcome<KeyBorrow> borrow_key_handle(PyObject* object, const KeyHandleObject** out) {
    if (!PyObject_TypeCheck(object, running_key_handle_type())) {
        return fail(Exc::TypeError, "'" + type_qualname(object) + "' object cannot be converted to 'KeyHandle'");
    }
    auto* handle = reinterpret_cast<KeyHandleObject*>(object);
    // On failure, compare_exchange_weak reloads seen and the loop retries. An exclusive borrow
    // (-1) refuses; any other count n becomes n + 1, for example 2 becomes 3.
    std::intptr_t seen = handle->borrow.load();
    do {
        if (seen == -1) return fail(Exc::RuntimeError, "Already mutably borrowed");
    } while (!handle->borrow.compare_exchange_weak(seen, seen + 1));
    *out = handle;
    // The count has already been raised at this point. The KeyBorrow constructor adds the
    // reference, and its destructor undoes both.
    return KeyBorrow(handle);
}

}  // namespace ozra::py
