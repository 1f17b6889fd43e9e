/*
 * Checks a commitment envelope in a fixed order: read the JSON, rebuild its canonical bytes,
 * verify the operator's Ed25519 signature over the signing domain tag followed by those bytes,
 * then compare the key's fingerprint with the claimed one. The first failing step returns at once
 * with an empty fingerprint, so only a Valid verdict carries one. commitment_verdict_name gives
 * each verdict kind its text name.
 */
#include "protocol/commitment_verify.hpp"

#include "platform/bytes.hpp"
#include "protocol/commitment.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/ed25519_verify.hpp"
#include "protocol/fingerprints.hpp"

namespace ozra::protocol {

std::string_view commitment_verdict_name(CommitmentVerdict::Kind kind) {
    switch (kind) {
        case CommitmentVerdict::Kind::Valid: return "Valid";
        case CommitmentVerdict::Kind::InvalidSignature: return "InvalidSignature";
        case CommitmentVerdict::Kind::FingerprintMismatch: return "FingerprintMismatch";
        case CommitmentVerdict::Kind::WrongAlgorithm: return "WrongAlgorithm";
        // Malformed breaks out to the shared return below, so any Kind value outside the listed
        // enumerators also names itself "Malformed".
        case CommitmentVerdict::Kind::Malformed: break;
    }
    return "Malformed";
}

CommitmentVerdict verify_commitment_envelope(std::span<const std::uint8_t> envelope_json,
                                             std::string_view operator_pubkey_b64, std::string_view detached_sig_b64,
                                             std::string_view claimed_signer_fpr) {
    using Kind = CommitmentVerdict::Kind;
    const auto envelope = read_commitment_envelope_json(envelope_json);
    if (!envelope) return {Kind::Malformed, {}};
    // The signature covers the canonical bytes of the values, never the bytes received:
    // any layout, member order, null for an absent member or the array form verify alike.
    const auto canonical = commitment_canonical_bytes(*envelope);
    if (!canonical) return {Kind::Malformed, {}};

    std::string message;
    message.reserve(COMMITMENT_SIGNING_DOMAIN.size() + canonical->size());
    // The tag is prepended, so the signed message differs both from the bare canonical bytes and
    // from messages under other tags.
    message.append(COMMITMENT_SIGNING_DOMAIN).append(*canonical);
    const auto checked =
        verify_ed25519_b64("Ed25519", operator_pubkey_b64, detached_sig_b64, platform::as_bytes(message));
    if (!checked) {
        // Only a check that ran and failed is InvalidSignature; every other sign error, such as
        // key or signature text that does not decode, maps to WrongAlgorithm.
        return {checked.error().kind == SignError::Kind::VerificationFailed ? Kind::InvalidSignature
                                                                            : Kind::WrongAlgorithm,
                {}};
    }

    auto fingerprint = commitment_fingerprint_b64(operator_pubkey_b64);
    if (!fingerprint) return {Kind::WrongAlgorithm, {}};
    // The fingerprint is compared only after the signature verified, so a mismatch is reported
    // only for a genuinely signed envelope.
    if (*fingerprint != claimed_signer_fpr) return {Kind::FingerprintMismatch, {}};
    return {Kind::Valid, std::move(*fingerprint)};
}

}  // namespace ozra::protocol
