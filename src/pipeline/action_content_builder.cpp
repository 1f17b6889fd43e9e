/*
 * Assembles the unsigned ActionContent from ContentParameters by moving each part in and stamping
 * the fixed action version. When a cursor is given, it sets the session id and chains this action
 * to the previous one; without one, those fields stay unset.
 */
#include "pipeline/action_content_builder.hpp"

#include <limits>
#include <utility>

#include "platform/panic.hpp"

namespace ozra::pipeline {

records::ActionContent build_action_content(ContentParameters p) {
    records::ActionContent content;
    content.action_version = std::string(kActionVersion);
    content.captured_at = std::move(p.instant);
    content.action = std::move(p.detail);
    content.policy = std::move(p.outcome);
    content.approver_decision = std::move(p.approver_decision);
    content.redaction = std::move(p.redaction);
    content.guardrail = std::move(p.guardrail);
    content.trust_level = p.trust_level;
    content.metrics = std::move(p.metrics);
    if (const CursorState* cursor = p.cursor) {
        content.session_id = cursor->session_id;
        // Example: a cursor at last_seq 4 holding its hash gives seq 5, linked to that hash. If
        // either value is missing, the action gets seq 0 and no previous link.
        if (cursor->last_seq && cursor->last_hash) {
            // A chain at the largest seq has no next link.
            if (*cursor->last_seq == std::numeric_limits<std::uint64_t>::max())
                panic("session cursor is at the largest sequence number");
            content.seq = *cursor->last_seq + 1;
            content.prev_receipt_hash = *cursor->last_hash;
        } else {
            content.seq = 0;
        }
    }
    return content;
}

}  // namespace ozra::pipeline
