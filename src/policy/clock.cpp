/*
 * Passes the policy clock straight through to the platform's RFC 3339 clock.
 */
#include "policy/clock.hpp"

#include "platform/clock.hpp"

namespace ozra::policy {

std::string utc_now_rfc3339() { return platform::now_rfc3339(); }

}  // namespace ozra::policy
