// The session lifecycle functions: suspend an action, resume it exactly once, sweep a
// session's deadlines, append a decision, and read the kind of a chain's last link.
#include <optional>
#include <string>

#include "call_failure.hpp"
#include "entries.hpp"
#include "pipeline/decision_link.hpp"
#include "pipeline/lifecycle_session.hpp"
#include "pipeline/resumption.hpp"
#include "pipeline/suspension_link.hpp"
#include "pipeline/sweep.hpp"
#include "result.hpp"

namespace ozra::py {

// The nine arguments fill the request in positional order, and only argument 8 may be None.
// Pipeline failures are mapped to exceptions by call_failure.
Outcome<Ref> process_suspend_entry(const Args& args) {
    pipeline::SuspendRequest request{args.bytes(0), args.str(1), args.str(2), args.str(3), args.str(4),
                                     args.str(5),   args.str(6), args.bytes(7), args.opt_str(8)};
    auto result = pipeline::suspend_action(request);
    if (!result) return call_failure(std::move(result.error()));
    return to_bytes(pipeline::write_suspend_result_json(*result));
}

Outcome<Ref> process_resume_entry(const Args& args) {
    pipeline::ResumeRequest request{args.bytes(0), args.str(1), args.str(2), args.str(3), args.bytes(4)};
    auto answer = pipeline::resume_action(request);
    if (!answer) return call_failure(std::move(answer.error()));
    return to_bytes(pipeline::write_resume_answer_json(*answer));
}

Outcome<Ref> process_sweep_entry(const Args& args) {
    pipeline::SweepRequest request{args.str(0), args.str(1), args.str(2), args.str(3), args.flag(4)};
    auto outcome = pipeline::sweep_session(request);
    if (!outcome) return call_failure(std::move(outcome.error()));
    // Both arrays are indexed by SweepOutcome::Kind, so their order must follow its enumerators.
    // For example, the third kind (index 2) gives {"outcome": "already_terminal", "existing":
    // value}.
    static constexpr const char* kOutcomes[] = {"appended", "not_yet_due", "already_terminal", "auto_approve_refused",
                                                "error"};
    // The NotYetDue slot is nullptr, and it is never read because that kind is skipped when the
    // second key is set.
    static constexpr const char* kKeys[] = {"kind", nullptr, "existing", "detail", "detail"};
    const auto index = static_cast<std::size_t>(outcome->kind);
    Outcome<Ref> dict = checked(PyDict_New());
    if (!dict) return dict;
    // set_str_item returns false when the interpreter failed, and its error is then pending.
    if (!set_str_item(dict->get(), "outcome", kOutcomes[index])) return pending();
    if (outcome->kind != pipeline::SweepOutcome::Kind::NotYetDue && !set_str_item(dict->get(), kKeys[index], outcome->value)) return pending();
    return dict;
}

Outcome<Ref> process_append_decision_entry(const Args& args) {
    auto appended = pipeline::append_decision(args.str(0), args.str(1), args.str(2), args.opt_str(3), args.opt_str(4));
    // The pipeline's error text becomes the OzraError message as it is.
    if (!appended) return fail(Exc::OzraError, std::move(appended.error()));
    return none();
}

Outcome<Ref> process_read_chain_head_entry(const Args& args) {
    auto head = pipeline::read_chain_head(args.str(0), args.str(1));
    if (!head) return fail(Exc::OzraError, std::move(head.error()));
    // A successful read with no head gives None; otherwise the result is the head's kind as a str.
    if (!*head) return none();
    return to_str(**head);
}

}  // namespace ozra::py
