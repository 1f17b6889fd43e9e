#pragma once
// Checking one signature entry of a receipt, and picking the entries of a role.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/bytes.hpp"
#include "protocol/ed25519_verify.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

// The entry's algorithm, key and signature checked over `domain` immediately followed by
// `message` (no separator, no length prefix). The entry's key id plays no part.
std::expected<void, SignError> verify_signature_entry(const records::SignatureEntry& entry, std::string_view domain,
                                                      std::span<const std::uint8_t> message);

inline std::expected<void, SignError> verify_signature_entry(const records::SignatureEntry& entry,
                                                             std::string_view domain, std::string_view message) {
    return verify_signature_entry(entry, domain, platform::as_bytes(message));
}

// Signatures a call has already seen verify under "Ed25519", each with its key and the
// exact message (domain tag included). Meeting the same entry over the same bytes again,
// a verifier may take that answer instead of checking once more: Ed25519 verification
// gives the same answer for the same inputs.
class CheckedSignatures {
public:
    void add(std::string_view public_key, std::string_view signature, std::string tagged_message);
    // The entry, under "Ed25519", over `domain` followed by `message`, was added.
    bool contains(const records::SignatureEntry& entry, std::string_view domain, std::string_view message) const;

private:
    struct Checked {
        std::string public_key;
        std::string tagged_message;
    };
    std::unordered_map<std::string, Checked> by_signature_;
};

// verify_signature_entry, unless `checked` holds the entry over these bytes.
std::expected<void, SignError> verify_signature_entry(const records::SignatureEntry& entry, std::string_view domain,
                                                      std::string_view message, const CheckedSignatures* checked);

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

// The keys of the approver entries of an action receipt (kind absent or `action`), in entry
// order; none for any other kind. On a receipt that verified, every one of them co-signed
// it: the approver of an L1 receipt, one per record of a quorum.
std::vector<std::string> approver_keys(const records::ActionReceipt& receipt);

}  // namespace ozra::protocol
