/*
 * Wraps one PyObject* so that each owned pointer is dropped exactly once: steal adopts a reference
 * the caller already holds, borrow takes a new one first, and the destructor or a move-assignment
 * gives it up.
 */
#pragma once
// Owning reference to a Python object: released when dropped, never shared by copy.
#include <Python.h>

#include <utility>

namespace ozra::py {

class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* o) { return Ref(o); }
    static Ref borrow(PyObject* o) {
        Py_XINCREF(o);
        return Ref(o);
    }
    Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        // The self-check keeps a self-move from dropping the object it still holds.
        if (this != &other) {
            Py_XDECREF(obj_);
            obj_ = std::exchange(other.obj_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(obj_); }

    PyObject* get() const { return obj_; }
    PyObject* release() { return std::exchange(obj_, nullptr); }
    explicit operator bool() const { return obj_ != nullptr; }

private:
    explicit Ref(PyObject* o) : obj_(o) {}
    PyObject* obj_ = nullptr;
};

}  // namespace ozra::py
