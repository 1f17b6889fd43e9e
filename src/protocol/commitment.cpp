/*
 * Builds a commitment envelope from a signed action receipt, turns it into canonical bytes and has
 * the receipt signer sign those bytes behind COMMITMENT_SIGNING_DOMAIN. sign_and_commit chains the
 * steps: it assembles the receipt, derives the envelope from it with the caller's decision and
 * chain head, then signs the envelope with the same signer. It returns both only when both
 * succeed.
 */
#include "protocol/commitment.hpp"

#include "json/canonical.hpp"
#include "platform/bytes.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/fingerprints.hpp"
#include "protocol/receipt_signing.hpp"

namespace ozra::protocol {
namespace {

// Maps each verb to a coarser primitive. The three call verbs share execute, and Delete, like any
// value that matches no case, falls through to destroy.
std::string_view primitive_of(records::Verb verb) {
    switch (verb) {
        case records::Verb::LlmCall:
        case records::Verb::ToolCall:
        case records::Verb::HttpRequest: return "execute";
        case records::Verb::Payment: return "move-value";
        case records::Verb::DataExport: return "disclose";
        case records::Verb::AccountChange: return "change-authority";
        case records::Verb::Delete: break;
    }
    return "destroy";
}

}  // namespace

CommitmentEnvelope commitment_envelope_for_receipt(const records::ActionReceipt& receipt, CommitmentDecision decision,
                                                   std::string chain_head) {
    const records::ActionContent& content = receipt.content;
    CommitmentEnvelope envelope;
    envelope.action_hash = content.action_hash;
    envelope.chain_prev = content.prev_receipt_hash;
    envelope.chain_head = std::move(chain_head);
    envelope.session_id = content.session_id;
    envelope.seq = content.seq;
    envelope.primitive = primitive_of(content.action.verb);
    envelope.coarse_verb = json::wire_name(content.action.verb);
    // Only an action with ert contributes taxonomy_hash and resource_class; otherwise both stay
    // absent and are left out of the canonical bytes.
    if (content.action.ert) {
        envelope.taxonomy_hash = content.action.ert->taxonomy_hash;
        envelope.resource_class = content.action.ert->resource_class;
    }
    envelope.trust_level = json::wire_name(content.trust_level);
    envelope.decision = json::wire_name(decision);
    // occurred_at is the capture time of the content, not the time of signing.
    envelope.occurred_at = content.captured_at;
    return envelope;
}

std::expected<CommitmentEnvelope, json::Error> read_commitment_envelope_json(std::span<const std::uint8_t> bytes) {
    return json::read_bytes<CommitmentEnvelope>(bytes);
}

std::expected<std::string, CommitmentError> commitment_canonical_bytes(const CommitmentEnvelope& envelope) {
    // Absent optional fields are left out of the value, never written as null.
    auto canonical = json::canonical_bytes_excluding(json::to_value(envelope), json::kHashRegionExcludedKeys);
    // Keys named in json::kHashRegionExcludedKeys are dropped before canonicalizing; a failure
    // becomes a CommitmentError carrying the canonicalizer's message.
    if (!canonical) {
        return std::unexpected(CommitmentError{"value is not RFC 8785 canonicalizable: " + canonical.error().message});
    }
    return std::move(*canonical);
}

std::expected<SignedCommitment, AssembleError> sign_commitment_envelope(const ReceiptSigner& signer,
                                                                        const CommitmentEnvelope& envelope) {
    std::vector<std::string> keys = signer.public_keys();
    if (keys.empty()) return std::unexpected(AssembleError{AssembleError::NoPublicKey{}});
    // This is a reference into keys: only the first key is used, and it is moved into the result
    // at the end.
    std::string& signer_key = keys.front();

    auto canonical = commitment_canonical_bytes(envelope);
    if (!canonical) return std::unexpected(AssembleError{AssembleError::CommitmentCanon{std::move(canonical.error())}});

    std::string message;
    message.reserve(COMMITMENT_SIGNING_DOMAIN.size() + canonical->size());
    message.append(COMMITMENT_SIGNING_DOMAIN).append(*canonical);
    auto entries = signer.sign(platform::as_bytes(message));
    // A signer failure is passed on as this function's result.
    if (!entries) return std::unexpected(std::move(entries.error()));

    // The fingerprint is computed before the shape test, and its failure is reported as
    // CommitmentSignerShape. So are a count other than one entry and an entry for a different key.
    auto fingerprint = commitment_fingerprint_b64(signer_key);
    if (entries->size() != 1 || entries->front().public_key != signer_key || !fingerprint) {
        return std::unexpected(AssembleError{AssembleError::CommitmentSignerShape{}});
    }
    return SignedCommitment{envelope, std::move(entries->front().signature), std::move(*fingerprint),
                            std::move(signer_key)};
}

std::expected<std::pair<records::ActionReceipt, SignedCommitment>, AssembleError> sign_and_commit(
    const ReceiptSigner& signer, records::ActionContent content, CommitmentDecision decision, std::string chain_head) {
    auto receipt = assemble_action_receipt(signer, std::move(content));
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    // If signing the envelope fails, the assembled receipt is discarded here, so no receipt leaves
    // without its commitment.
    const CommitmentEnvelope envelope = commitment_envelope_for_receipt(*receipt, decision, std::move(chain_head));
    auto signed_commitment = sign_commitment_envelope(signer, envelope);
    if (!signed_commitment) return std::unexpected(std::move(signed_commitment.error()));
    return std::pair{std::move(*receipt), std::move(*signed_commitment)};
}

void write_commitment_entry(json::Writer& writer, const SignedCommitment& commitment) {
    json::write_member(writer, "commitment", commitment);
}

}  // namespace ozra::protocol
