#pragma once
// Two checks of what an action receipt's content declares about itself: that its
// redaction markers have the form their mode requires, and that a payment does not carry
// a mandate binding that says the user's authorization was missing or invalid.
#include <expected>
#include <string>

#include "records/action_content.hpp"

namespace ozra::protocol {

// The marker algorithm of commit-and-reveal redaction.
inline constexpr std::string_view REDACTION_COMMIT_ALGORITHM = "salted-blake3/v1";

// Commit-and-reveal markers must name the salted algorithm and carry 64 lowercase hex
// digits; destructive markers must carry neither. The first bad marker is reported.
// The record's root is not examined (that needs the reveals).
std::expected<void, std::string> check_redaction_markers(const records::ActionContent& content);

// A payment whose mandate binding says `invalid` or `absent` is refused; one without a
// binding, and every other verb, passes.
std::expected<void, std::string> check_payment_mandate_binding(const records::ActionContent& content);

}  // namespace ozra::protocol
