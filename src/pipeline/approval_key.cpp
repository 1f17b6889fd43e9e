/*
 * Computes the approval key of an action with redacted values. It works on a copy of its approval
 * content, puts back the classified fields, drops per-call redaction data and then takes a keyed
 * BLAKE3 hash.
 */
#include "pipeline/approval_key.hpp"

#include <string_view>

#include "crypto/blake3_digest.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"

namespace ozra::pipeline {

std::string redacted_approval_key(const records::ActionContent& approval_content, const json::Object& classified,
                                  std::span<const std::uint8_t, 32> queue_key) {
    // Working on a copy leaves the caller's approval content untouched.
    records::ActionContent as_given = approval_content;
    as_given.action.fields = classified;
    if (as_given.redaction) {
        for (records::RedactionMarker& marker : as_given.redaction->markers) marker.commitment.clear();
        as_given.redaction->merkle_root.reset();
    }
    const std::string bytes = protocol::canonical_content_bytes(as_given);
    // The domain tag keeps this digest apart from other hashes of the same canonical bytes, and
    // the result is returned as hex.
    return crypto::to_hex(crypto::blake3_keyed(queue_key, {protocol::APPROVAL_KEY_DOMAIN, bytes}));
}

}  // namespace ozra::pipeline
