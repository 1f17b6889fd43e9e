#pragma once
// Suspending an action: the described action is classified, a one-time resume token is
// minted, and a `suspended` link binding the token's digest, the caller's saved context,
// the project policy and the approval terms is appended to the session's chain, signed by
// the identity key under the suspend domain. Only the token's digest is kept.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pipeline/lifecycle_session.hpp"

namespace ozra::pipeline {

struct SuspendRequest {
    std::span<const std::uint8_t> process_input_json;
    std::string_view root;
    std::string_view session_id;
    std::string_view sla;
    std::string_view expires_at;  // YYYY-MM-DDTHH:MM:SSZ, a real date and time
    std::string_view on_timeout;
    std::string_view context_scheme;
    std::span<const std::uint8_t> context_blob;
    std::optional<std::string_view> tool_version_hash;
};

struct SuspendResult {
    std::string session_id;
    std::string resume_token;
    std::string action_spec;
    std::string chain_path;
};

// Refusals that leave everything untouched come first: a deadline not of the one form the
// sweep can order, and a context blob its scheme could never be resumed with. The chain
// with the new link must verify ("suspend: session chain would not verify: " + the
// verdict), so that a second suspension of an action in flight is refused.
LifecycleResult<SuspendResult> suspend_action(const SuspendRequest& request);

// {"session_id":..,"resume_token":..,"action_spec":..,"chain_path":..}, compact.
std::string write_suspend_result_json(const SuspendResult& result);

}  // namespace ozra::pipeline
