#pragma once
// Resuming a suspended action: the presented token and the rehydrated context are checked
// against the action's `suspended` link, the chain's decision links are read, and an
// approved action that has not fired is claimed exactly once (claim_marker.hpp) and
// closed with a `completed` link. Every state is an answer; only unreadable input, I/O,
// missing keys and append failures are errors.
//
// The whole decision runs under the session lock, so resumptions of one session are
// serialised: after one fires, the others see its `completed` link and answer replay.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pipeline/lifecycle_session.hpp"
#include "records/content_enums.hpp"

namespace ozra::pipeline {

enum class ResumeDecision : std::uint8_t { Fire, Replay, Pending, Terminal, Uncertain, Refused };

struct ResumeAnswer {
    ResumeDecision decision = ResumeDecision::Refused;
    std::optional<records::ReceiptKind> terminal_kind;  // Terminal: denied or expired
    std::string reason;                                 // Refused
};

inline constexpr std::string_view kUnapprovedText = "approval is not signed by the project's decision key";

struct ResumeRequest {
    std::span<const std::uint8_t> process_input_json;
    std::string_view root;
    std::string_view session_id;
    std::string_view presented_token;
    std::span<const std::uint8_t> context_blob;  // empty: no blob
};

LifecycleResult<ResumeAnswer> resume_action(const ResumeRequest& request);

// {"decision":..,"committed":..[,"kind":..][,"reason":..]}, compact.
std::string write_resume_answer_json(const ResumeAnswer& answer);

}  // namespace ozra::pipeline
