/*
 * Implements the pipeline's fallback seams, mostly as one-line forwards to policy functions or as
 * fixed answers. The clock reads the current UTC time, the approval queue answers every request
 * with Pending, the interrupt source never interrupts, and the anchor provider never returns a
 * token. The policy gate evaluates the set it owns. Redaction salts come from
 * derive_redaction_salts, which hashes a fresh public key together with each index.
 */
#include "pipeline/default_seams.hpp"

#include <array>
#include <cstdint>

#include "crypto/blake3_digest.hpp"
#include "keys/ed25519_signer.hpp"
#include "policy/clock.hpp"
#include "policy/pii_detector.hpp"

namespace ozra::pipeline {

std::string UtcNowClock::now() { return policy::utc_now_rfc3339(); }

std::expected<ApprovalAnswer, ApprovalQueueError> NoApprovalQueue::check_or_enqueue(const ApprovalRequest&) {
    // Pending carries nothing, so this queue never approves or denies a request.
    return ApprovalAnswer{ApprovalAnswer::Pending{}};
}

std::vector<std::string> PiiFieldNames::scan(const json::Object& fields) { return policy::pii_field_names(fields); }

std::vector<records::GuardrailFindingRecord> ScanGuardrail::scan(const policy::GuardrailInput& input) {
    return policy::scan_guardrail(input);
}

std::optional<std::string> NoInterrupt::check_interrupt(const std::optional<std::string>&, std::string_view,
                                                        std::string_view) {
    return std::nullopt;
}

std::vector<protocol::RedactionSalt> DerivedRedactionSalts::salts(std::size_t count) {
    return derive_redaction_salts(count);
}

AnchorAnswer NoAnchorTokenProvider::anchor(std::string_view) { return NoAnchorToken{}; }

records::PolicyOutcome PolicySetGate::evaluate(const records::ActionDetail& action) { return policy_.evaluate(action); }

std::vector<protocol::RedactionSalt> derive_redaction_salts(std::size_t count) {
    keys::PublicKey root{};
    {
        // Only the public half is kept; the signer wipes its seed as it goes.
        const keys::Ed25519Signer key = keys::generate_identity_key();
        root = key.public_key();
    }
    std::vector<protocol::RedactionSalt> salts;
    salts.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, 8> index{};
        // The index is encoded little-endian, with byte b holding bits 8b through 8b+7 of i: i =
        // 258 (0x102) gives 02 01 00 00 00 00 00 00.
        for (std::size_t b = 0; b < index.size(); ++b) index[b] = static_cast<std::uint8_t>(i >> (8 * b));
        crypto::Blake3 hasher;
        hasher.update(root).update(index);
        salts.push_back(hasher.finalize());
    }
    return salts;
}

}  // namespace ozra::pipeline
