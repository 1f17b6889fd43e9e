// Functions whose subsystems are not built yet: registered with their final signatures,
// they refuse to run.
#include "entries.hpp"

namespace ozra::py {

namespace {

Outcome<Ref> not_implemented(const char* name) {
    return fail(Exc::NotImplementedError, std::string(name) + " is not implemented yet");
}

}  // namespace

#define OZRA_STUB(name) \
    Outcome<Ref> name##_entry(const Args&) { return not_implemented(#name); }


#undef OZRA_STUB

}  // namespace ozra::py
