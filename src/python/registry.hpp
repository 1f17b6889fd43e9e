#pragma once
// The one registration table of module functions. Method records, docstring heads,
// __all__ and the argument binder are all derived from it.
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "args.hpp"

namespace ozra::py {

using Entry = Outcome<Ref> (*)(const Args& args);

struct FunctionSpec {
    const char* name;
    std::vector<Param> params;  // empty for the no-argument convention
    bool no_args;               // METH_NOARGS instead of fast call with keywords
    const char* doc;            // the docstring proper, after the text-signature head
    Entry entry;

    std::size_t required() const;
    // "name(a, b=None)\n--\n\n" followed by the docstring proper.
    std::string docstring() const;
};

inline constexpr std::size_t kFunctionCount = 45;

// In registration order.
const std::vector<FunctionSpec>& function_table();

}  // namespace ozra::py
