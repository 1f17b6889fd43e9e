// The commitment functions of the module: offline checking of a commitment envelope, its
// canonical bytes, and the two fingerprints of an operator key.
#include "entries.hpp"
#include "json_argument.hpp"
#include "protocol/commitment.hpp"
#include "protocol/commitment_verify.hpp"
#include "protocol/fingerprints.hpp"
#include "result.hpp"

namespace ozra::py {

// The envelope bytes and three strings are passed through unchanged. Any verdict, including a
// failing one, is returned as a dict with "kind" and "signer_fpr"; only a failure to build that
// dict raises.
Outcome<Ref> verify_commitment_entry(const Args& args) {
    const protocol::CommitmentVerdict verdict =
        protocol::verify_commitment_envelope(args.bytes(0), args.str(1), args.str(2), args.str(3));
    Outcome<Ref> dict = checked(PyDict_New());
    if (!dict) return dict;
    // If either conversion or insertion fails, its error is left pending and raised as it stands.
    if (!set_item(dict->get(), "kind", to_str(protocol::commitment_verdict_name(verdict.kind))) ||
        !set_item(dict->get(), "signer_fpr", to_str(verdict.signer_fpr))) {
        return pending();
    }
    return dict;
}

Outcome<Ref> commitment_envelope_canonical_bytes_entry(const Args& args) {
    const auto envelope = parsed(protocol::read_commitment_envelope_json(args.bytes(0)), "CommitmentEnvelope");
    if (!envelope) return std::unexpected(envelope.error());
    const auto canonical = protocol::commitment_canonical_bytes(*envelope);
    // A parse failure is reported through parsed under "CommitmentEnvelope", while a failure to
    // canonicalise raises OzraCanonicalizeError with the error's display text.
    if (!canonical) return fail(Exc::OzraCanonicalizeError, canonical.error().display());
    return to_bytes(*canonical);
}

Outcome<Ref> commitment_fingerprint_entry(const Args& args) {
    const auto fingerprint = protocol::commitment_fingerprint_b64(args.str(0));
    // Unlike signer_fingerprint_entry, which returns None on failure, a bad key here raises
    // ValueError.
    if (!fingerprint) return fail(Exc::ValueError, "pubkey must be base64 of exactly 32 bytes");
    return to_str(*fingerprint);
}

Outcome<Ref> signer_fingerprint_entry(const Args& args) {
    const auto fingerprint = protocol::signer_fingerprint_b64(args.str(0));
    if (!fingerprint) return none();
    return to_str(*fingerprint);
}

}  // namespace ozra::py
