#pragma once
// The digests that bind an action content: its canonical bytes (what signatures cover),
// the action hash, the anchored hash a time anchor binds, the link hash the next receipt
// of a session carries, and the action-spec hash that groups one action's lifecycle.
// Every digest is BLAKE3 written as 64 lowercase hexadecimal digits.
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "records/action_content.hpp"

namespace ozra::protocol {

// RFC 8785 bytes of the content's hash-input value without `action_hash` (and without the
// hash-region keys, which a content never has). Everything else is covered, the identity,
// trust level, chain members and time anchor included.
std::string canonical_content_bytes(const records::ActionContent& content);
// The same bytes, appended to `out` (after a domain tag, say).
void append_canonical_content_bytes(std::string& out, const records::ActionContent& content);

// The action hash: BLAKE3 of the canonical content bytes.
std::string content_hash_hex(const records::ActionContent& content);

// The hash a time anchor binds: as the action hash, with `time_anchor` left out too, so
// that stamping the content does not change what the stamp covers.
std::string anchored_content_hash(const records::ActionContent& content);

// The link hash: the chain tag, then session id, sequence number and the stored
// `action_hash` each framed by its length (u64 little-endian). An absent session id
// frames as empty, an absent sequence number as 0.
std::string receipt_link_hash(const records::ActionContent& content);

// Sets the chain members of a content about to be chained: the session id, and either
// seq 0 without a previous link or the prior's seq + 1 with the prior's link hash. A prior
// at the largest sequence number has no successor: that is a broken invariant (Panic).
void advance_chain_state(records::ActionContent& content, std::string_view session_id,
                         const records::ActionContent* prior);

// The hash of what the action was: verb, domain, action, tool, host, workflow, account
// and fields, absent ones as null. Kinds, times, approvals and chain position do not enter.
std::string action_spec_hash(const records::ActionContent& content);

// The verb as the JSON string of its wire name.
json::Value verb_to_value(records::Verb verb);

}  // namespace ozra::protocol
