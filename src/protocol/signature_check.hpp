#pragma once
// Checking one signature entry of a receipt, and picking the entries of a role.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ed25519_verify.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

// The entry's algorithm, key and signature checked over `domain` immediately followed by
// `message` (no separator, no length prefix). The entry's key id plays no part.
std::expected<void, SignError> verify_signature_entry(const records::SignatureEntry& entry, std::string_view domain,
                                                      std::span<const std::uint8_t> message);

inline std::expected<void, SignError> verify_signature_entry(const records::SignatureEntry& entry,
                                                             std::string_view domain, std::string_view message) {
    return verify_signature_entry(
        entry, domain, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

// The same check under the name the lifecycle and key-rotation rules use.
inline std::expected<void, SignError> verify_domain_signature(const records::SignatureEntry& entry,
                                                              std::string_view domain, std::string_view message) {
    return verify_signature_entry(entry, domain, message);
}

// The one entry whose key id is "approver" (null when there is none), or the refusal
// "more than one `approver` signature entry".
std::expected<const records::SignatureEntry*, std::string> single_approver_entry(
    const std::vector<records::SignatureEntry>& entries);

// The one entry whose key id is "operator", or the refusal "more than one `operator`
// signature entry" (on meeting the second) or "no `operator` signature entry".
std::expected<const records::SignatureEntry*, std::string> single_operator_entry(
    const std::vector<records::SignatureEntry>& entries);

}  // namespace ozra::protocol
