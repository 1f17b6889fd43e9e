#pragma once
// Offline verification of a content's RFC 3161 time anchor against the pinned roots.
#include <expected>
#include <string>
#include <string_view>

#include "records/time_anchor.hpp"

namespace ozra::protocol {

// The token's genTime as YYYY-MM-DDTHH:MM:SSZ when the anchor binds `expected_hash` (the
// caller's recomputed anchored hash) and verifies; otherwise the failure text. Never throws.
std::expected<std::string, std::string> verify_time_anchor(const records::TimeAnchor& anchor,
                                                           std::string_view expected_hash);

}  // namespace ozra::protocol
