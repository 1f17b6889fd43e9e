#pragma once
// The audit sink seam: where the commit step records each committed action before the
// session chain. It takes the entry content (what the receipt says); the sink adds the
// chain members (seq, prev_hash, entry_hash) itself.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "records/approver_record.hpp"
#include "records/content_enums.hpp"
#include "records/policy_outcome.hpp"

namespace ozra::pipeline {

struct AuditEntryContent {
    std::string action_hash;
    std::string workflow;
    std::string account;
    records::PolicyDecision gate_decision = records::PolicyDecision::Allow;
    std::optional<records::ApproverDecision> approver_decision;
    records::TrustLevel trust_level = records::TrustLevel::L0;
    std::uint32_t redaction_count = 0;
    std::string recorded_at;
    std::string signing_key_id;
};

class Sink {
public:
    virtual ~Sink() = default;
    // The new entry's hash, or the failure text the pipeline reports after its prefix.
    virtual std::expected<std::string, std::string> append(const AuditEntryContent& content) = 0;
};

}  // namespace ozra::pipeline
