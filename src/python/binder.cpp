/*
 * Matches a fast call's positional objects and trailing keyword names to the parameters of a
 * FunctionSpec, in the interpreter's own order of checks: too many positionals, then unknown or
 * repeated keywords, then missing required ones. Once every slot is settled, each parameter is
 * filled from its fallback or converted by its Kind. The Args under construction is handed to each
 * conversion so that key borrows and texts converted here live as long as the values that point
 * into them. A TypeError from a conversion is given an "argument '<name>': " prefix.
 */
#include "binder.hpp"

#include <string>
#include <string_view>

#include "convert.hpp"

namespace ozra::py {
namespace {

// Joins names the way the interpreter lists missing arguments, for example ['a'] gives 'a',
// ['a','b'] gives 'a' and 'b', and ['a','b','c'] gives 'a', 'b', and 'c', with a comma before
// "and" only when there are three or more.
std::string quoted_list(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() > 2) out += ",";
            out += i + 1 == names.size() ? " and " : " ";
        }
        out += "'" + std::string(names[i]) + "'";
    }
    return out;
}

// A value above `max`, or a negative one, comes back as a pending OverflowError, which the binder
// leaves without the argument prefix.
Outcome<Value> to_unsigned(PyObject* object, std::uint64_t max) {
    auto n = unsigned_integer(object, max);
    if (!n) return std::unexpected(n.error());
    return Value(*n);
}

// A list argument: each item converted by `view` and copied out of the interpreter.
template <class Item, class View>
Outcome<Value> to_list(PyObject* object, View view) {
    auto items = sequence_items<Item>(object, [&](PyObject* element) -> Outcome<Item> {
        auto viewed = view(element);
        if (!viewed) return std::unexpected(std::move(viewed.error()));
        // Each element is copied into an owned Item, so the list holds no view into the element
        // object, which is released once sequence_items has converted it.
        return Item(viewed->begin(), viewed->end());
    });
    if (!items) return std::unexpected(std::move(items.error()));
    return Value(std::move(*items));
}

// `out` is the Args being built; only Str and Key store anything in it.
Outcome<Value> convert(Args& out, Kind kind, PyObject* object) {
    switch (kind) {
        case Kind::Bytes: {
            auto b = bytes_view(object);
            if (!b) return std::unexpected(b.error());
            return Value(*b);
        }
        case Kind::Str: {
            // A long mostly-three-byte text is converted into storage kept in `out`, so the view
            // stays valid for as long as the bound Args.
            auto s = str_argument(object, out);
            if (!s) return std::unexpected(s.error());
            return Value(*s);
        }
        case Kind::U64: return to_unsigned(object, UINT64_MAX);
        case Kind::U32: return to_unsigned(object, UINT32_MAX);
        case Kind::Bool:
            // Only a real bool is accepted; ints such as 0 or 1 fail with wrong_type.
            if (!PyBool_Check(object)) return wrong_type(object, "PyBool");
            return Value(object == Py_True);
        case Kind::Key: {
            const KeyHandleObject* handle = nullptr;
            auto borrow = borrow_key_handle(object, &handle);
            if (!borrow) return std::unexpected(borrow.error());
            // Storing the borrow in `out` keeps the handle behind the returned pointer alive as
            // long as the Args.
            out.borrows().push_back(std::move(*borrow));
            return Value(handle);
        }
        case Kind::StrList: return to_list<std::string>(object, str_view);
        case Kind::BytesList: return to_list<std::vector<std::uint8_t>>(object, bytes_view);
        // The object is passed through unconverted, and no reference is taken here.
        case Kind::Object: return Value(object);
    }
    // Reached only for a Kind value that the switch does not handle, which is a table error and
    // not a caller error.
    throw InternalFailure{"unknown parameter kind"};
}

// Default::False gives false, Default::Timeout gives the text "timeout", and every other fallback
// gives an empty monostate.
Value default_value(Default fallback) {
    switch (fallback) {
        case Default::False: return Value(false);
        case Default::Timeout: return Value(std::string_view("timeout"));
        default: return Value(std::monostate{});
    }
}

}  // namespace

Outcome<Args> bind_arguments(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const std::size_t count = spec.params.size();
    const std::size_t required = spec.required();
    constexpr std::size_t kMaxParams = 16;
    // The slots live in a fixed array of 16, so a longer parameter table throws InternalFailure
    // rather than overrunning it.
    if (count > kMaxParams) throw InternalFailure{"a function has more parameters than the binder holds"};
    const auto fname = [&] { return std::string(spec.name) + "()"; };
    const auto given = static_cast<std::size_t>(nargs);

    if (given > count) {
        std::string text = fname() + " takes ";
        text += required == count ? std::to_string(count)
                                  : "from " + std::to_string(required) + " to " + std::to_string(count);
        text += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
        return fail(Exc::TypeError, text);
    }

    std::array<PyObject*, kMaxParams> slots{};
    for (std::size_t i = 0; i < given; ++i) slots[i] = args[i];

    // Under the vectorcall convention the keyword values follow the positional ones, so the name
    // at kwnames[k] pairs with args[nargs + k].
    const Py_ssize_t kwcount = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
    for (Py_ssize_t k = 0; k < kwcount; ++k) {
        PyObject* key = PyTuple_GetItem(kwnames, k);
        Py_ssize_t size = 0;
        const char* raw = key != nullptr ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
        // A name that cannot be read as UTF-8 leaves its error pending, and that error is raised
        // unchanged.
        if (raw == nullptr) return pending();
        const std::string_view name(raw, static_cast<std::size_t>(size));
        std::size_t index = count;
        // index stays equal to count when no parameter has this name, which is how an unknown
        // keyword is recognised.
        for (std::size_t i = 0; i < count; ++i) {
            if (name == spec.params[i].name) index = i;
        }
        if (index == count) {
            return fail(Exc::TypeError, fname() + " got an unexpected keyword argument '" + std::string(name) + "'");
        }
        // The slot is already taken, either by a positional argument or by an earlier keyword.
        if (slots[index] != nullptr) {
            return fail(Exc::TypeError, fname() + " got multiple values for argument '" + std::string(name) + "'");
        }
        slots[index] = args[nargs + k];
    }

    std::vector<const char*> missing;
    // Only the first required() slots are checked, so the required parameters have to be those at
    // the front of params.
    for (std::size_t i = 0; i < required; ++i) {
        if (slots[i] == nullptr) missing.push_back(spec.params[i].name);
    }
    if (!missing.empty()) {
        // For example, two missing parameters give "f() missing 2 required positional arguments:
        // 'a' and 'b'".
        return fail(Exc::TypeError, fname() + " missing " + std::to_string(missing.size()) + " required positional argument" +
                                        (missing.size() == 1 ? ": " : "s: ") + quoted_list(missing));
    }

    Args bound;
    bound.values().reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Param& param = spec.params[i];
        PyObject* object = slots[i];
        // An explicit None takes the default only for a parameter whose fallback is Default::None;
        // for any other fallback it goes to convert and fails there unless the kind is Object.
        if (object == nullptr || (object == Py_None && param.fallback == Default::None)) {
            bound.values().push_back(default_value(param.fallback));
            continue;
        }
        auto value = convert(bound, param.kind, object);
        if (!value) {
            Failure f = std::move(value.error());
            // Only a TypeError gets the argument prefix; an OverflowError, or an error left
            // pending, is raised unchanged.
            if (f.cls == Exc::TypeError) f.message = "argument '" + std::string(param.name) + "': " + f.message;
            return std::unexpected(std::move(f));
        }
        bound.values().push_back(std::move(*value));
    }
    return bound;
}

}  // namespace ozra::py
