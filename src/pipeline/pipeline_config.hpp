#pragma once
// One run of the per-action pipeline, described by its caller: the operator signer, the
// policy gate, the audit sink, the anchor setting and whichever other seams the caller
// brings. `build` fills the seams left unset with the built-in defaults.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret.hpp"
#include "pipeline/approval_seam.hpp"
#include "pipeline/process_input.hpp"
#include "pipeline/seams.hpp"
#include "pipeline/sink.hpp"
#include "protocol/receipt_signer.hpp"

namespace ozra::pipeline {

// Every seam present, except the session folder and the approver signer, which stay
// optional.
struct Pipeline {
    std::optional<std::string> chains_dir;  // none: no action is bound to a session
    std::unique_ptr<protocol::ReceiptSigner> signer;
    std::unique_ptr<PolicyGate> gate;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<ApprovalQueue> approval_queue;
    std::unique_ptr<protocol::ReceiptSigner> approver_signer;  // may be null
    std::unique_ptr<PiiDetector> pii_detector;
    std::unique_ptr<ContentGuardrail> guardrail;
    std::unique_ptr<InterruptSource> interrupt;
    std::unique_ptr<Sink> sink;
    std::unique_ptr<RedactionSaltSource> salt_source;
    std::unique_ptr<AnchorProvider> anchor_provider;
    AnchorSetting anchor_setting = AnchorSetting::Off;
    // The approval queue's key (keys/approval_queue_key.hpp).
    crypto::SecretArray<32> approval_queue_key;
};

inline constexpr std::string_view kMissingSinkText = "PipelineConfig::build requires a Sink (audit log) to be set";

struct PipelineConfig {
    // The operator signer and the gate are the two seams without a default.
    PipelineConfig(std::unique_ptr<protocol::ReceiptSigner> operator_signer, std::unique_ptr<PolicyGate> policy_gate,
                   AnchorSetting anchor)
        : signer(std::move(operator_signer)), gate(std::move(policy_gate)), anchor_setting(anchor) {}

    std::optional<std::string> chains_dir;
    std::unique_ptr<protocol::ReceiptSigner> signer;
    std::unique_ptr<PolicyGate> gate;
    std::unique_ptr<Clock> clock;                  // default: the system clock
    std::unique_ptr<ApprovalQueue> approval_queue;  // default: pending for everything
    std::unique_ptr<protocol::ReceiptSigner> approver_signer;
    std::unique_ptr<PiiDetector> pii_detector;             // default: policy::pii_field_names
    std::unique_ptr<ContentGuardrail> guardrail;           // default: policy::scan_guardrail
    std::unique_ptr<InterruptSource> interrupt;            // default: never
    std::unique_ptr<Sink> sink;                            // must be set
    std::unique_ptr<RedactionSaltSource> salt_source;      // default: derive_redaction_salts
    std::unique_ptr<AnchorProvider> anchor_provider;       // default: never a token
    AnchorSetting anchor_setting = AnchorSetting::Off;
    // What names a redacted action's tickets: process derives it from the operator's seed.
    // Default: a key drawn at random, which no other pipeline shares, so that only this
    // pipeline finds those tickets again.
    std::optional<crypto::SecretArray<32>> approval_queue_key;

    // Consumes the configuration. The one refusal, a missing sink (kMissingSinkText), marks
    // a defect in the calling code. A null signer or gate is a broken invariant (Panic).
    static std::expected<Pipeline, std::string> build(PipelineConfig config);
};

}  // namespace ozra::pipeline
