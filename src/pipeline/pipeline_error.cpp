/*
 * Builds a PipelineError's message by putting a fixed prefix for its kind in front of the inner
 * failure's detail.
 */
#include "pipeline/pipeline_error.hpp"

#include <string_view>

namespace ozra::pipeline {

std::string PipelineError::text() const {
    std::string_view prefix;
    switch (kind) {
        case Kind::Signing:
            prefix = "signing failed: ";
            break;
        case Kind::AuditAppend:
            prefix = "audit append failed: ";
            break;
        case Kind::SessionBind:
            prefix = "session chain bind failed: ";
            break;
        case Kind::AnchorUnavailable:
            prefix = "required time anchor unavailable: ";
            break;
        // Returns its fixed text at once, so any detail is ignored.
        case Kind::MissingApproverKey:
            return "L1 approval requires a distinct approver signing key, but none is configured";
        case Kind::Redaction:
            prefix = "redaction failed: ";
            break;
        case Kind::ApprovalQueue:
            prefix = "approval queue failed: ";
            break;
        case Kind::ChainRules:
            prefix = "session chain would not verify: ";
            break;
        // The prefix stays empty, so the text is the detail exactly as chain_line refused it.
        case Kind::ChainLine:
            break;
    }
    return std::string(prefix) + detail;
}

}  // namespace ozra::pipeline
