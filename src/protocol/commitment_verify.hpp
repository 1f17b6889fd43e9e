#pragma once
// The offline check of a commitment envelope against its detached signature, the
// operator's public key and the fingerprint the receiver keys it by.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ozra::protocol {

struct CommitmentVerdict {
    enum class Kind : std::uint8_t { Valid, InvalidSignature, FingerprintMismatch, WrongAlgorithm, Malformed };

    Kind kind;
    std::string signer_fpr;  // the recomputed commitment fingerprint; empty unless Valid

    friend bool operator==(const CommitmentVerdict&, const CommitmentVerdict&) = default;
};

// "Valid", "InvalidSignature", "FingerprintMismatch", "WrongAlgorithm" or "Malformed".
std::string_view commitment_verdict_name(CommitmentVerdict::Kind kind);

// In order, the first failure deciding: the envelope must read (else Malformed); the
// signature over COMMITMENT_SIGNING_DOMAIN and the canonical bytes of the values read must
// verify (a bad key or signature text is WrongAlgorithm, a failed check InvalidSignature);
// the claimed fingerprint must equal the key's, byte for byte (else FingerprintMismatch).
CommitmentVerdict verify_commitment_envelope(std::span<const std::uint8_t> envelope_json,
                                             std::string_view operator_pubkey_b64, std::string_view detached_sig_b64,
                                             std::string_view claimed_signer_fpr);

}  // namespace ozra::protocol
