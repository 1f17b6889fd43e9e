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

OZRA_STUB(verify_action_receipt_rederiving)
OZRA_STUB(verify_action_receipt_chain)
OZRA_STUB(verify_lifecycle_receipt)
OZRA_STUB(verify_session_chain)
OZRA_STUB(verify_session_chain_with_rotation)
OZRA_STUB(assemble_l1_from_parts)
OZRA_STUB(assemble_quorum_from_parts)
OZRA_STUB(l1_cosign_payload)
OZRA_STUB(quorum_cosign_payload)
OZRA_STUB(process_suspend)
OZRA_STUB(process_resume)
OZRA_STUB(process_sweep)
OZRA_STUB(process_append_decision)
OZRA_STUB(process_read_chain_head)
OZRA_STUB(build_compliance_report)

#undef OZRA_STUB

}  // namespace ozra::py
