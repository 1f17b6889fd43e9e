#pragma once
// One line of the audit log: a hash chain of its own beside the receipts. Each entry
// names its position (`seq`), its predecessor's hash and its own hash, which covers every
// other member, the predecessor's hash included.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "records/approver_record.hpp"
#include "records/content_enums.hpp"
#include "records/policy_outcome.hpp"

namespace ozra::protocol {

struct AuditEntry {
    std::uint64_t seq = 0;
    std::string prev_hash;   // the previous entry's entry_hash; 64 "0" for entry 0
    std::string entry_hash;  // audit_entry_hash of this entry
    std::string action_hash;
    std::string workflow;
    std::string account;
    records::PolicyDecision gate_decision = records::PolicyDecision::Allow;
    std::optional<records::ApproverDecision> approver_decision;  // left out when absent
    records::TrustLevel trust_level = records::TrustLevel::L0;
    std::uint32_t redaction_count = 0;
    std::string recorded_at;
    std::string signing_key_id;

    friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

// The previous hash of entry 0.
inline constexpr std::string_view kAuditGenesisHash = "0000000000000000000000000000000000000000000000000000000000000000";

// BLAKE3, as 64 lowercase hex digits, of AUDIT_ENTRY_DOMAIN followed by the canonical
// bytes of {"audit_entry": the entry without entry_hash}. The stored entry_hash does not
// take part. Never fails.
std::string audit_entry_hash(const AuditEntry& entry);

// Why an entry does not stand where it was found: the seq it was expected to carry and
// the first failed test.
struct AuditLinkBreak {
    std::uint64_t seq = 0;
    std::string detail;

    friend bool operator==(const AuditLinkBreak&, const AuditLinkBreak&) = default;
};

// Tests, in this order, the seq, the previous hash (byte for byte) and the stored entry
// hash against the recomputed one; reports only the first that fails.
std::expected<void, AuditLinkBreak> verify_audit_link(const AuditEntry& entry, std::uint64_t expected_seq,
                                                      std::string_view expected_prev_hash);

}  // namespace ozra::protocol

namespace ozra::json {

template <>
inline constexpr auto schema<protocol::AuditEntry> = record<protocol::AuditEntry>(
    "AuditEntry", required("seq", &protocol::AuditEntry::seq), required("prev_hash", &protocol::AuditEntry::prev_hash),
    required("entry_hash", &protocol::AuditEntry::entry_hash),
    required("action_hash", &protocol::AuditEntry::action_hash), required("workflow", &protocol::AuditEntry::workflow),
    required("account", &protocol::AuditEntry::account),
    required("gate_decision", &protocol::AuditEntry::gate_decision),
    optional("approver_decision", &protocol::AuditEntry::approver_decision),
    required("trust_level", &protocol::AuditEntry::trust_level),
    required("redaction_count", &protocol::AuditEntry::redaction_count),
    required("recorded_at", &protocol::AuditEntry::recorded_at),
    required("signing_key_id", &protocol::AuditEntry::signing_key_id));

}  // namespace ozra::json
