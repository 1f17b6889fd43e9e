#pragma once
// Sweeping a session at a given instant: the timeout terms of its first open suspended
// action are applied, appending an `expired` or `escalated` decision link signed with the
// decision key when one is due, and otherwise saying why nothing was appended. The instant
// is the caller's; the sweep reads no clock.
#include <cstdint>
#include <string>
#include <string_view>

#include "pipeline/lifecycle_session.hpp"

namespace ozra::pipeline {

struct SweepOutcome {
    enum class Kind : std::uint8_t { Appended, NotYetDue, AlreadyTerminal, AutoApproveRefused, Error };
    Kind kind = Kind::NotYetDue;
    // Appended: the link's kind; AlreadyTerminal: the closing kind ("approved" for an
    // approved action not yet fired); the refusal or error text otherwise. Empty for
    // NotYetDue.
    std::string value;
};

struct SweepRequest {
    std::string_view root;
    std::string_view session_id;
    std::string_view now;  // YYYY-MM-DDTHH:MM:SSZ
    std::string_view reason;
    bool unattended_consent = false;
};

// The chain must verify as read, and again with the new link at its end.
LifecycleResult<SweepOutcome> sweep_session(const SweepRequest& request);

}  // namespace ozra::pipeline
