// The session lifecycle functions: suspend an action, resume it exactly once, sweep a
// session's deadlines, append a decision, and read the kind of a chain's last link.
#include <optional>
#include <string>

#include "entries.hpp"
#include "pipeline/decision_link.hpp"
#include "pipeline/lifecycle_session.hpp"
#include "pipeline/suspension_link.hpp"
#include "result.hpp"

namespace ozra::py {
namespace {

std::unexpected<Failure> lifecycle_failure(pipeline::LifecycleFailure failure) {
    return fail(failure.bad_input ? Exc::OzraCanonicalizeError : Exc::OzraError, std::move(failure.message));
}

// The session-chain verdict the writers and readers of a session judge by.
constexpr pipeline::ChainCheck kSessionChainCheck = nullptr;

}  // namespace

Outcome<Ref> process_suspend_entry(const Args& args) {
    pipeline::SuspendRequest request{args.bytes(0), args.str(1), args.str(2), args.str(3), args.str(4),
                                     args.str(5),   args.str(6), args.bytes(7), args.opt_str(8)};
    auto result = pipeline::suspend_action(request, kSessionChainCheck);
    if (!result) return lifecycle_failure(std::move(result.error()));
    return to_bytes(pipeline::write_suspend_result_json(*result));
}

Outcome<Ref> process_append_decision_entry(const Args& args) {
    auto appended = pipeline::append_decision(args.str(0), args.str(1), args.str(2), args.opt_str(3), args.opt_str(4),
                                              kSessionChainCheck);
    if (!appended) return fail(Exc::OzraError, std::move(appended.error()));
    return none();
}

Outcome<Ref> process_read_chain_head_entry(const Args& args) {
    auto head = pipeline::read_chain_head(args.str(0), args.str(1));
    if (!head) return fail(Exc::OzraError, std::move(head.error()));
    if (!*head) return none();
    return to_str(**head);
}

}  // namespace ozra::py
