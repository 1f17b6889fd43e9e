// The call boundary, seen from an embedded interpreter: internal failures surface as
// PanicException, which ordinary `except Exception` handlers do not catch.
#include <Python.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "platform/panic.hpp"
#include "platform/random.hpp"
#include "python/boundary.hpp"
#include "python/module.hpp"

namespace {

// The interpreter is started once for the whole suite and never finalized, so every test here
// shares one interpreter and its module state.
class EmbeddedPython : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The guard lets this suite run after something else has already started the interpreter;
        // the 0 skips installing Python's signal handlers in the test process.
        if (!Py_IsInitialized()) Py_InitializeEx(0);
    }

    // The pending error's class and message; clears it.
    static std::pair<PyObject*, std::string> take_error() {
        // The caller receives the exception type with its reference still held and must release it
        // (the panic check does so with Py_DECREF); the value and traceback are released here.
        PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
        PyErr_Fetch(&type, &value, &trace);
        // Normalizing turns a bare value into an exception instance, so PyObject_Str yields the
        // message the panic carried.
        PyErr_NormalizeException(&type, &value, &trace);
        std::string text;
        if (value != nullptr) {
            PyObject* str = PyObject_Str(value);
            // The UTF-8 buffer belongs to `str`, so it is copied into `text` before `str` is
            // released.
            if (str != nullptr) text = PyUnicode_AsUTF8(str);
            Py_XDECREF(str);
        }
        Py_XDECREF(value);
        Py_XDECREF(trace);
        return {type, text};
    }
};

TEST_F(EmbeddedPython, ThrownFailuresBecomePanicException) {
    // guarded must return nullptr and leave a pending error whose class derives from BaseException
    // but not from Exception.
    const auto expect_panic = [](auto&& body, const std::string& message) {
        EXPECT_EQ(ozra::py::guarded(body), nullptr);
        auto [type, text] = take_error();
        ASSERT_NE(type, nullptr);
        EXPECT_TRUE(PyErr_GivenExceptionMatches(type, PyExc_BaseException));
        EXPECT_FALSE(PyErr_GivenExceptionMatches(type, PyExc_Exception));
        PyObject* name = PyObject_GetAttrString(type, "__name__");
        EXPECT_STREQ(PyUnicode_AsUTF8(name), "PanicException");
        Py_XDECREF(name);
        EXPECT_EQ(text, message);
        Py_DECREF(type);
    };
    expect_panic([]() -> ozra::py::Outcome<ozra::py::Ref> { ozra::panic("broken invariant"); }, "broken invariant");
    expect_panic([]() -> ozra::py::Outcome<ozra::py::Ref> { throw std::logic_error("logic"); }, "logic");
    // A thrown value that is not a std::exception carries no message, so the fixed
    // internal-failure text is expected.
    expect_panic([]() -> ozra::py::Outcome<ozra::py::Ref> { throw 42; }, "internal failure in ozra._core");
}

TEST_F(EmbeddedPython, FailingRandomSourceIsContainedAndNotAnException) {
    PyObject* module = ozra::py::init_module();
    ASSERT_NE(module, nullptr);
    // Every random draw now fails with EIO.
    ozra::platform::set_random_source([](void*, std::size_t) { return EIO; });
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "core", module);
    // Without `__builtins__` the script could not name Exception or BaseException.
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* ran = PyRun_String(
        "caught_by_exception = False\n"
        "try:\n"
        "    try:\n"
        "        core.generate_key()\n"
        "    except Exception:\n"
        "        caught_by_exception = True\n"
        "except BaseException as e:\n"
        "    panic = (type(e).__name__, str(e))\n",
        Py_file_input, globals, globals);
    // The real source is restored before the first ASSERT, because a failing ASSERT returns early
    // and would otherwise leave the failing source installed for later tests.
    ozra::platform::set_random_source(nullptr);
    ASSERT_NE(ran, nullptr);
    Py_DECREF(ran);
    EXPECT_EQ(PyDict_GetItemString(globals, "caught_by_exception"), Py_False);
    PyObject* panic = PyDict_GetItemString(globals, "panic");
    ASSERT_NE(panic, nullptr);
    EXPECT_STREQ(PyUnicode_AsUTF8(PyTuple_GetItem(panic, 0)), "PanicException");
    // rfind at position 0 is a prefix test: the panic text must begin with "Error: ".
    EXPECT_EQ(std::string(PyUnicode_AsUTF8(PyTuple_GetItem(panic, 1))).rfind("Error: ", 0), 0u);
    // The module keeps working afterwards.
    PyObject* key = PyObject_CallMethod(module, "generate_key", nullptr);
    EXPECT_NE(key, nullptr);
    Py_XDECREF(key);
    Py_DECREF(globals);
    Py_DECREF(module);
}

}  // namespace
