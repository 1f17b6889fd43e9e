/*
 * Turns a caller's PipelineConfig into a Pipeline in which every seam is present. A missing sink
 * is returned as an error and a missing signer or gate panics. Each other unset seam gets its
 * built-in default through or_default, and the approval queue key is either the one given or 32
 * random bytes drawn here.
 */
#include "pipeline/pipeline_config.hpp"

#include <utility>

#include "pipeline/default_seams.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"

namespace ozra::pipeline {
namespace {

// A seam the caller gave passes through unchanged, so only null slots get a freshly made Default,
// which must derive from Seam.
template <class Seam, class Default>
std::unique_ptr<Seam> or_default(std::unique_ptr<Seam> given) {
    if (given) return given;
    return std::make_unique<Default>();
}

// A key of this pipeline's own when none was given: no other pipeline finds its tickets.
crypto::SecretArray<32> key_or_drawn(std::optional<crypto::SecretArray<32>> given) {
    if (given) return std::move(*given);
    crypto::SecretArray<32> drawn;
    platform::random_bytes(drawn.span());
    return drawn;
}

}  // namespace

std::expected<Pipeline, std::string> PipelineConfig::build(PipelineConfig config) {
    // The sink is checked before the panic, so a configuration lacking both the sink and the
    // signer or gate reports the missing sink instead of panicking.
    if (!config.sink) return std::unexpected(std::string(kMissingSinkText));
    if (!config.signer || !config.gate) panic("PipelineConfig::build needs an operator signer and a policy gate");
    return Pipeline{
        std::move(config.chains_dir),
        std::move(config.signer),
        std::move(config.gate),
        or_default<Clock, UtcNowClock>(std::move(config.clock)),
        or_default<ApprovalQueue, NoApprovalQueue>(std::move(config.approval_queue)),
        std::move(config.approver_signer),
        or_default<PiiDetector, PiiFieldNames>(std::move(config.pii_detector)),
        or_default<ContentGuardrail, ScanGuardrail>(std::move(config.guardrail)),
        or_default<InterruptSource, NoInterrupt>(std::move(config.interrupt)),
        std::move(config.sink),
        or_default<RedactionSaltSource, DerivedRedactionSalts>(std::move(config.salt_source)),
        or_default<AnchorProvider, NoAnchorTokenProvider>(std::move(config.anchor_provider)),
        config.anchor_setting,
        key_or_drawn(std::move(config.approval_queue_key)),
    };
}

}  // namespace ozra::pipeline
