/*
 * Checks what an action content declares about itself; each check returns an empty success or the
 * refusal text of the first fault it meets. A content without a redaction record passes the marker
 * check, and any content that is not a payment or has no mandate binding passes the mandate check,
 * both without further inspection.
 */
#include "protocol/content_checks.hpp"

#include <utility>

#include "platform/hex.hpp"

namespace ozra::protocol {
namespace {

// Wraps a text as the error half of the expected result both checks return.
std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::expected<void, std::string> check_redaction_markers(const records::ActionContent& content) {
    if (!content.redaction) return {};
    const records::RedactionRecord& record = *content.redaction;
    // Markers are checked in stored order, so the one reported is the first bad marker in that
    // order.
    for (const records::RedactionMarker& marker : record.markers) {
        if (record.mode == records::RedactionMode::CommitAndReveal) {
            if (marker.algorithm != REDACTION_COMMIT_ALGORITHM) {
                return refuse("redaction marker `" + marker.field_path + "` uses algorithm `" + marker.algorithm +
                              "` (expected `salted-blake3/v1`)");
            }
            if (!platform::is_lower_hex_digest(marker.commitment)) {
                return refuse("redaction marker `" + marker.field_path + "` commitment is not 64 lowercase-hex");
            }
        } else if (marker.algorithm == REDACTION_COMMIT_ALGORITHM || !marker.commitment.empty()) {
            return refuse("destructive redaction marker `" + marker.field_path + "` must carry no commitment");
        }
    }
    return {};
}

std::expected<void, std::string> check_payment_mandate_binding(const records::ActionContent& content) {
    const records::ActionDetail& action = content.action;
    if (action.verb != records::Verb::Payment || !action.mandate) return {};
    switch (action.mandate->verdict) {
        case records::MandateVerdict::Invalid:
            return refuse("payment receipt carries a mandate binding with an INVALID verdict (mandate_id `" +
                          action.mandate->mandate_id + "`); the payment lacked a verified user authorization");
        case records::MandateVerdict::Absent:
            return refuse(
                "payment receipt carries a mandate binding marked ABSENT; the payment lacked a user authorization");
        // Valid breaks to the shared success return; Invalid and Absent each refuse with a text
        // naming that verdict.
        case records::MandateVerdict::Valid: break;
    }
    return {};
}

}  // namespace ozra::protocol
