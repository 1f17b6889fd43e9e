#pragma once
// Commitment envelopes: a twelve-field summary of one signed receipt (its action hash, its
// place in a chain, what kind of action it was, how it was classified and decided) that
// the operator signs a second time, detached, over the envelope's own canonical bytes.
// None of the content's arguments, fields or results enter it.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/record.hpp"
#include "protocol/assemble_error.hpp"
#include "protocol/commitment_error.hpp"
#include "protocol/receipt_signer.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

// What the gate decided for the receipt, as the caller states it.
enum class CommitmentDecision : std::uint8_t { Allow, Block, Suspended };

// Every text is an owned copy. Reading validates no value: only the signature binds them.
struct CommitmentEnvelope {
    std::string action_hash;
    std::optional<std::string> chain_prev;
    std::string chain_head;
    std::optional<std::string> session_id;
    std::optional<std::uint64_t> seq;
    std::string primitive;
    std::string coarse_verb;
    std::optional<std::string> taxonomy_hash;
    std::optional<std::string> resource_class;
    std::string trust_level;
    std::string decision;
    std::string occurred_at;

    friend bool operator==(const CommitmentEnvelope&, const CommitmentEnvelope&) = default;
};

// A signed envelope as it leaves the signer: the envelope, the detached signature (base64),
// the commitment fingerprint of the signing key and that key's text as the signer gave it.
struct SignedCommitment {
    CommitmentEnvelope envelope;
    std::string signature;
    std::string signer_fpr;
    std::string signer_pubkey_b64;

    friend bool operator==(const SignedCommitment&, const SignedCommitment&) = default;
};

}  // namespace ozra::protocol

namespace ozra::json {

template <>
inline constexpr auto enumeration<protocol::CommitmentDecision> =
    enum_names("CommitmentDecision", name("allow"), name("block"), name("suspended"));

template <>
inline constexpr auto schema<protocol::CommitmentEnvelope> =
    record<protocol::CommitmentEnvelope>(
        "CommitmentEnvelope", required("action_hash", &protocol::CommitmentEnvelope::action_hash),
        optional("chain_prev", &protocol::CommitmentEnvelope::chain_prev),
        required("chain_head", &protocol::CommitmentEnvelope::chain_head),
        optional("session_id", &protocol::CommitmentEnvelope::session_id),
        optional("seq", &protocol::CommitmentEnvelope::seq),
        required("primitive", &protocol::CommitmentEnvelope::primitive),
        required("coarse_verb", &protocol::CommitmentEnvelope::coarse_verb),
        optional("taxonomy_hash", &protocol::CommitmentEnvelope::taxonomy_hash),
        optional("resource_class", &protocol::CommitmentEnvelope::resource_class),
        required("trust_level", &protocol::CommitmentEnvelope::trust_level),
        required("decision", &protocol::CommitmentEnvelope::decision),
        required("occurred_at", &protocol::CommitmentEnvelope::occurred_at))
        .refuse_unknown_keys();

template <>
inline constexpr auto schema<protocol::SignedCommitment> = record<protocol::SignedCommitment>(
    "SignedCommitment", required("envelope", &protocol::SignedCommitment::envelope),
    required("signature", &protocol::SignedCommitment::signature),
    required("signer_fpr", &protocol::SignedCommitment::signer_fpr),
    required("signer_pubkey_b64", &protocol::SignedCommitment::signer_pubkey_b64));

}  // namespace ozra::json

namespace ozra::protocol {

// The chain head of a caller that holds none.
inline constexpr std::string_view GENESIS_CHAIN_HEAD = "0000000000000000000000000000000000000000000000000000000000000000";

// The envelope of a receipt: its content's hash, chain members, verb, classification,
// trust level and capture time, with the caller's decision and chain head (taken as given).
CommitmentEnvelope commitment_envelope_for_receipt(const records::ActionReceipt& receipt, CommitmentDecision decision,
                                                   std::string chain_head);

// The strict reader: one whole JSON document, object or array form, no member but the
// twelve, each at most once; null for an optional member means absent.
std::expected<CommitmentEnvelope, json::Error> read_commitment_envelope_json(std::span<const std::uint8_t> bytes);

// RFC 8785 bytes of the present fields: what follows COMMITMENT_SIGNING_DOMAIN in the
// signed message.
std::expected<std::string, CommitmentError> commitment_canonical_bytes(const CommitmentEnvelope& envelope);

// Asks the signer for its keys, then to sign COMMITMENT_SIGNING_DOMAIN and the canonical
// bytes. The signer must return exactly one entry, for its first key, and that key must
// be base64 of 32 bytes (CommitmentSignerShape otherwise).
std::expected<SignedCommitment, AssembleError> sign_commitment_envelope(const ReceiptSigner& signer,
                                                                        const CommitmentEnvelope& envelope);

// Signs the content into a receipt and commits to it in one step: either both come back
// or neither does.
std::expected<std::pair<records::ActionReceipt, SignedCommitment>, AssembleError> sign_and_commit(
    const ReceiptSigner& signer, records::ActionContent content, CommitmentDecision decision, std::string chain_head);

// The member "commitment" of a process result, appended to the object being written.
void write_commitment_entry(json::Writer& writer, const SignedCommitment& commitment);

}  // namespace ozra::protocol
