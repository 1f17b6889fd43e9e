#pragma once
// The built-in seams the pipeline falls back on, and the fixed clock `process` installs
// for a caller's clock_override. The defaults keep no state.
#include <cstddef>
#include <string>
#include <vector>

#include "pipeline/approval_seam.hpp"
#include "pipeline/seams.hpp"
#include "policy/policy_model.hpp"
#include "protocol/redaction.hpp"

namespace ozra::pipeline {

// The system clock (policy::utc_now_rfc3339).
class UtcNowClock final : public Clock {
public:
    std::string now() override;
};

// Answers every `now` with the text it holds, unchecked: whatever the caller gave becomes
// the receipt's captured_at, the ticket's enqueued_at and the audit entry's recorded_at.
class FixedClock final : public Clock {
public:
    explicit FixedClock(std::string instant) : instant_(std::move(instant)) {}
    std::string now() override { return instant_; }

private:
    std::string instant_;
};

// Pending for every request; records nothing.
class NoApprovalQueue final : public ApprovalQueue {
public:
    std::expected<ApprovalAnswer, ApprovalQueueError> check_or_enqueue(const ApprovalRequest& request) override;
};

// policy::pii_field_names.
class PiiFieldNames final : public PiiDetector {
public:
    std::vector<std::string> scan(const json::Object& fields) override;
};

// policy::scan_guardrail.
class ScanGuardrail final : public ContentGuardrail {
public:
    std::vector<records::GuardrailFindingRecord> scan(const policy::GuardrailInput& input) override;
};

// Never stops an action.
class NoInterrupt final : public InterruptSource {
public:
    std::optional<std::string> check_interrupt(const std::optional<std::string>& session_id, std::string_view workflow,
                                               std::string_view account) override;
};

// derive_redaction_salts.
class DerivedRedactionSalts final : public RedactionSaltSource {
public:
    std::vector<protocol::RedactionSalt> salts(std::size_t count) override;
};

// Never has a token.
class NoAnchorTokenProvider final : public AnchorProvider {
public:
    AnchorAnswer anchor(std::string_view anchored_hash) override;
};

// A loaded policy as the pipeline's gate (policy::evaluate_policy).
class PolicySetGate final : public PolicyGate {
public:
    explicit PolicySetGate(policy::PolicySet policy) : policy_(std::move(policy)) {}
    records::PolicyOutcome evaluate(const records::ActionDetail& action) override;

private:
    policy::PolicySet policy_;
};

// `count` salts from one fresh root: the raw public key of a newly generated Ed25519 key,
// whose seed is wiped at once. Salt i = BLAKE3(root || i as u64 little-endian). A root is
// drawn even for none, and no two calls share one.
std::vector<protocol::RedactionSalt> derive_redaction_salts(std::size_t count);

}  // namespace ozra::pipeline
