#pragma once
// Why the per-action pipeline could not reach an outcome. Each case's text is its prefix
// followed by the inner failure's own text; `process` puts "pipeline process: " in front.
#include <cstdint>
#include <string>

namespace ozra::pipeline {

struct PipelineError {
    enum class Kind : std::uint8_t {
        Signing,             // "signing failed: " + the assembly error
        AuditAppend,         // "audit append failed: " + the sink's text
        SessionBind,         // "session chain bind failed: " + the session error
        AnchorUnavailable,   // "required time anchor unavailable: " + the reason
        MissingApproverKey,  // the fixed text below
        Redaction,           // "redaction failed: " + the redaction error
        ApprovalQueue,       // "approval queue failed: " + the queue's text
        ChainRules,          // "session chain would not verify: " + the verdict or the chain reader's text
        ChainLine,           // chain_line's refusal as it stands (chain_line_bounds.hpp)
    };
    Kind kind = Kind::Signing;
    std::string detail;  // the inner failure's text; empty for MissingApproverKey

    std::string text() const;
};

}  // namespace ozra::pipeline
