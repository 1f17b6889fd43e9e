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

OZRA_STUB(process)
OZRA_STUB(process_suspend)
OZRA_STUB(process_resume)
OZRA_STUB(process_sweep)
OZRA_STUB(process_append_decision)
OZRA_STUB(process_read_chain_head)

#undef OZRA_STUB

}  // namespace ozra::py
