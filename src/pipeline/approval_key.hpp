#pragma once
// The approval key: what the approval queue matches an action's tickets by.
//
// With no value redacted it is the action hash of the approval content (the content a
// suspended receipt signs, before its identity is filled), as it has always been. That hash
// covers the redacted fields, so once a value is redacted it would name alike every action
// whose redacted values differ (two payees, two recipients), and under commit-and-reveal it
// would change with every call's fresh salts. So a redacted action's key is a keyed hash of
// the action as its gate read it: BLAKE3 keyed with the approval queue's key over
// APPROVAL_KEY_DOMAIN and the canonical bytes of the approval content with its fields before
// redaction and, of its redaction record, what does not change from call to call (each
// marker's commitment emptied, the merkle root left out). The mode and each marker's path and
// algorithm stay: destructive redaction and commit-and-reveal of one input are two actions,
// signed in two forms, and get two tickets. Without the queue's key, nobody can test a guess
// at a redacted value against the key.
#include <cstdint>
#include <span>
#include <string>

#include "json/value.hpp"
#include "records/action_content.hpp"

namespace ozra::pipeline {

// The key of an action with a redacted value: `classified` holds its fields before
// redaction, `queue_key` is the approval queue's key. (With none redacted the key is
// protocol::content_hash_hex of the approval content.)
std::string redacted_approval_key(const records::ActionContent& approval_content, const json::Object& classified,
                                  std::span<const std::uint8_t, 32> queue_key);

}  // namespace ozra::pipeline
