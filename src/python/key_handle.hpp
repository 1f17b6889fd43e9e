#pragma once
// KeyHandle: the Python holder of one operator signing key. No constructor, not a base
// type, no __dict__; the seed is wiped when the handle is destroyed.
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "failure.hpp"
#include "keys/ed25519_signer.hpp"

namespace ozra::py {

struct KeyHandleObject {
    PyObject_HEAD
    keys::Ed25519Signer signer;
    std::atomic<std::intptr_t> borrow;  // 0 free, n > 0 shared borrows, -1 exclusive
};

// The class object (borrowed), created on first use. On failure the Python error is set.
PyObject* key_handle_type();

// A new handle owning the signer (new reference), or nullptr with MemoryError set.
PyObject* make_key_handle(keys::Ed25519Signer signer);

// A shared borrow of a handle for the length of one call.
class KeyBorrow {
public:
    KeyBorrow() = default;
    explicit KeyBorrow(KeyHandleObject* handle);
    KeyBorrow(KeyBorrow&& other) noexcept;
    KeyBorrow& operator=(KeyBorrow&&) = delete;
    KeyBorrow(const KeyBorrow&) = delete;
    KeyBorrow& operator=(const KeyBorrow&) = delete;
    ~KeyBorrow();

private:
    KeyHandleObject* handle_ = nullptr;
};

// Checks the object is a KeyHandle and takes a shared borrow. The failure text is the
// conversion's own ("'str' object cannot be converted to 'KeyHandle'").
Outcome<KeyBorrow> borrow_key_handle(PyObject* object, const KeyHandleObject** out);

}  // namespace ozra::py
