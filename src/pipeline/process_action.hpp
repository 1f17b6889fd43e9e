#pragma once
// The per-action pipeline: one classified action through interrupt, session binding,
// personal-data redaction, the content guardrail, the policy gate and, when a human must
// decide, the approval queue; then the content is built, optionally time-anchored, signed
// and committed. The session lock, when taken, is held until the outcome is known and
// released on every path.
#include <expected>

#include "pipeline/classified_action.hpp"
#include "pipeline/pipeline_config.hpp"
#include "pipeline/pipeline_error.hpp"
#include "pipeline/pipeline_outcome.hpp"
#include "records/action_content.hpp"

namespace ozra::pipeline {

inline constexpr std::string_view kInterruptRuleId = "interrupt.stopped";
inline constexpr std::string_view kApproverRulePrefix = "approver:";
inline constexpr std::string_view kNoAnchorTokenReason = "anchor provider returned no token";

std::expected<PipelineOutcome, PipelineError> process_action(Pipeline& pipeline, ClassifiedAction action);

// With the anchor setting off, nothing. Otherwise binds the content to the signer's first
// key and asks the provider for a token over the anchored hash: a token is set as the
// content's time anchor; no token or a failure is AnchorUnavailable when the setting is
// required, and passed over when it is best effort.
std::expected<void, PipelineError> anchor_action_content(Pipeline& pipeline, records::ActionContent& content);

}  // namespace ozra::pipeline
