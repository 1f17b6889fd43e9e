#pragma once
// The unsigned content of one action as the pipeline builds it: version, instant, the
// action detail, the gate's outcome, the redaction and guardrail records, the approver's
// decision, the trust level, the session position from the cursor and the metrics. The
// identity and the action hash stay empty until signing.
#include <optional>
#include <string>

#include "pipeline/cursor_state.hpp"
#include "records/action_content.hpp"

namespace ozra::pipeline {

inline constexpr std::string_view kActionVersion = "ozra-action/2.0";

struct ContentParameters {
    records::ActionDetail detail;
    records::PolicyOutcome outcome;
    std::string instant;
    std::optional<records::RedactionRecord> redaction;
    std::optional<records::GuardrailRecord> guardrail;
    std::optional<records::ApproverRecord> approver_decision;
    records::TrustLevel trust_level = records::TrustLevel::L0;
    const CursorState* cursor = nullptr;  // none: no session position
    std::optional<records::ObservedMetrics> metrics;
};

// Without a cursor: no session id, seq or previous link. With a cursor holding both its
// last seq and last hash: the cursor's session id, last seq + 1 and that hash. With a
// cursor lacking either: its session id and seq 0, no previous link.
records::ActionContent build_action_content(ContentParameters parameters);

}  // namespace ozra::pipeline
