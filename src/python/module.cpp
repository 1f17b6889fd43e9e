/*
 * Builds the _core extension module. init_module rejects loading from a second interpreter,
 * initialises libsodium and creates the module once. It then registers each module exception
 * class, the KeyHandle type and one function per function_table entry, appending every name to
 * __all__. Each Python function reaches call through a trampoline instantiated for its table
 * index; call binds the arguments against the spec and runs the entry inside guarded, the call
 * boundary that turns a Failure into the Python error.
 */
#include "module.hpp"

#include <sodium.h>

#include <array>
#include <atomic>
#include <string>
#include <utility>

#include "binder.hpp"
#include "boundary.hpp"
#include "exceptions.hpp"
#include "key_handle.hpp"
#include "registry.hpp"
#include "type_name.hpp"

namespace ozra::py {
namespace {

// -1 means no interpreter has loaded the module yet; the first import records its interpreter ID
// here.
std::atomic<std::int64_t> g_main_interpreter{-1};
PyObject* g_module = nullptr;  // once-cell

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "_core", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The index selects the spec, and the entry runs only when binding succeeds. A binding failure is
// returned unchanged.
PyObject* call(std::size_t index, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const FunctionSpec& spec = function_table()[index];
    return guarded([&]() -> Outcome<Ref> {
        Outcome<Args> bound = bind_arguments(spec, args, nargs, kwnames);
        if (!bound) return std::unexpected(std::move(bound.error()));
        return spec.entry(*bound);
    });
}

// Each instantiation is a distinct C function with its index built in, because a PyMethodDef
// carries no data that would tell the functions apart.
template <std::size_t I>
PyObject* fast_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call(I, args, nargs, kwnames);
}

// METH_NOARGS functions are bound with no positional arguments and no keyword names.
template <std::size_t I>
PyObject* noargs_trampoline(PyObject*, PyObject*) {
    return call(I, nullptr, 0, nullptr);
}

// Method records in static storage: the interpreter keeps pointers to them.
struct MethodTable {
    std::array<PyMethodDef, kFunctionCount> defs{};
    std::array<std::string, kFunctionCount> docs{};
};

// The fold sets each docstring before its definition, so c_str() points at the stored string. That
// string must not be reassigned afterwards, or the interpreter's pointer would dangle.
template <std::size_t... I>
void fill_methods(MethodTable& table, std::index_sequence<I...>) {
    const auto& specs = function_table();
    ((table.docs[I] = specs[I].docstring(),
      table.defs[I] = specs[I].no_args
                          ? PyMethodDef{specs[I].name, reinterpret_cast<PyCFunction>(&noargs_trampoline<I>), METH_NOARGS,
                                        table.docs[I].c_str()}
                          : PyMethodDef{specs[I].name, reinterpret_cast<PyCFunction>(&fast_trampoline<I>),
                                        METH_FASTCALL | METH_KEYWORDS, table.docs[I].c_str()}),
     ...);
}

MethodTable& methods() {
    // The table is built once, on first use, and never rebuilt.
    static MethodTable table = [] {
        MethodTable t;
        fill_methods(t, std::make_index_sequence<kFunctionCount>{});
        return t;
    }();
    return table;
}

// Adds one name: appended to __all__ (created on first use), then set as an attribute.
Outcome<void> add_name(PyObject* module, const char* name, PyObject* object) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing attribute starts a new list; any other lookup error is passed on as
        // pending.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return pending();
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) != 0) return pending();
    } else if (!PyList_Check(all.get())) {
        // An existing __all__ that is not a list is a TypeError.
        return fail(Exc::TypeError, "'" + type_qualname(all.get()) + "' object cannot be converted to 'PyList'");
    }
    Ref text = Ref::steal(PyUnicode_FromString(name));
    // Failures here throw InternalFailure and surface as PanicException, not as an ordinary
    // exception.
    if (!text) throw InternalFailure{"could not create a name text"};
    if (PyList_Append(all.get(), text.get()) != 0) throw InternalFailure{"could not append __name__ to __all__"};
    if (PyObject_SetAttrString(module, name, object) != 0) return pending();
    return {};
}

Outcome<void> init_core_module(PyObject* module) {
    // Exception classes are added in Exc order, so __all__ begins with OzraError. Any class that
    // cannot be created throws InternalFailure.
    for (int i = 0; i < kModuleExceptionCount; ++i) {
        const auto cls = static_cast<Exc>(i);
        const std::string name(exception_name(cls));
        if (auto added = add_name(module, name.c_str(), exception_class(cls)); !added) return added;
    }
    PyObject* type = key_handle_type();
    if (type == nullptr) {
        // A KeyHandle creation failure is wrapped in a RuntimeError whose __cause__ is the
        // original error. PyException_SetCause steals the cause, hence the release.
        Ref cause = Ref::steal(fetch_pending_exception());
        Ref error = Ref::steal(PyObject_CallFunction(PyExc_RuntimeError, "s",
                                                     "An error occurred while initializing class KeyHandle"));
        if (!error) return pending();
        if (cause) PyException_SetCause(error.get(), cause.release());
        PyErr_SetObject(PyExc_RuntimeError, error.get());
        return pending();
    }
    if (auto added = add_name(module, "KeyHandle", type); !added) return added;

    MethodTable& table = methods();
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return pending();
    for (std::size_t i = 0; i < kFunctionCount; ++i) {
        // Each function is bound to the module as its self, and its __module__ is the module's
        // name.
        Ref function = Ref::steal(PyCMethod_New(&table.defs[i], module, module_name.get(), nullptr));
        if (!function) return pending();
        if (auto added = add_name(module, table.defs[i].ml_name, function.get()); !added) return added;
    }
    return {};
}

std::int64_t current_interpreter_id() {
    PyInterpreterState* state = PyInterpreterState_Get();
    return state != nullptr ? PyInterpreterState_GetID(state) : -1;
}

}  // namespace

PyObject* init_module() {
    return guarded([]() -> Outcome<Ref> {
        const std::int64_t id = current_interpreter_id();
        // An ID of -1 means the interpreter lookup failed with its error pending.
        if (id == -1) return pending();
        std::int64_t expected = -1;
        // The first import claims the slot, and a repeated import in the same interpreter passes
        // because expected equals id. For example, with ID 0 stored, a call from interpreter 1
        // sees expected = 0, which differs from 1, and gets ImportError.
        if (!g_main_interpreter.compare_exchange_strong(expected, id) && expected != id) {
            return fail(Exc::ImportError, "ozra._core does not support sub-interpreters: it was already loaded in another interpreter of this process");
        }
        // On a repeated import the module already built is returned rather than rebuilt.
        if (g_module != nullptr) return Ref::borrow(g_module);
        // sodium_init returns a negative value only on failure; a value of 1 means it was already
        // initialised, which is accepted.
        if (sodium_init() < 0) throw InternalFailure{"libsodium could not be initialised"};
        // 3 is the stable-ABI API version.
        Ref module = Ref::steal(PyModule_Create2(&g_definition, 3));
        if (!module) return pending();
        // On failure g_module stays null, so a later import starts again; the partly built module
        // is released with its Ref.
        if (auto body = init_core_module(module.get()); !body) return std::unexpected(std::move(body.error()));
        // release hands the module's reference to g_module, which keeps it for the life of the
        // process.
        if (g_module == nullptr) g_module = module.release();
        return Ref::borrow(g_module);
    });
}

}  // namespace ozra::py
