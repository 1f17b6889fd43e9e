#pragma once
// The default clock of an action: the system's real-time clock, whole seconds, UTC.
#include <string>

namespace ozra::policy {

// Now as YYYY-MM-DDTHH:MM:SSZ (a clock set before 1970 reads 1970-01-01T00:00:00Z).
// Cannot fail; keeps no state.
std::string utc_now_rfc3339();

}  // namespace ozra::policy
