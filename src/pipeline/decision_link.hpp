#pragma once
// Decision links: an approved, denied, expired or escalated receipt signed with the
// project's decision key and chained after a session chain's last link; appending one on
// a caller's word; and the kind of a chain's last link.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "keys/ed25519_signer.hpp"
#include "records/content_enums.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::pipeline {

inline constexpr std::string_view kNotChainedText =
    "the decided receipt is not chained (no session_id); cannot extend it";

// A copy of `decided`'s content turned into a decision of `kind` (approved, denied,
// expired or escalated): trust L1, the decision key's approver record, the suspension and
// the other per-receipt extras dropped, chained after `last` under `last`'s own session
// id, hashed and signed under the decision domain (key id "approver"). Fails only when
// `last` carries no session id. Whether the decision is legal there is the caller's
// question.
std::expected<records::ActionReceipt, std::string> build_decision_link(const keys::Ed25519Signer& decision_key,
                                                                       const records::ActionContent& decided,
                                                                       const records::ActionContent& last,
                                                                       records::ReceiptKind kind,
                                                                       std::string_view reason,
                                                                       std::string_view decided_at);

// The decision on the chain's last link itself.
inline std::expected<records::ActionReceipt, std::string> build_decision_receipt(
    const keys::Ed25519Signer& decision_key, const records::ActionReceipt& last, records::ReceiptKind kind,
    std::string_view reason, std::string_view decided_at) {
    return build_decision_link(decision_key, last.content, last.content, kind, reason, decided_at);
}

// The decision kinds a caller may name, exactly as written: "approved", "denied",
// "expired", "escalated".
std::optional<records::ReceiptKind> decision_kind_from_word(std::string_view word) noexcept;

// Appends a decision of `kind` after the session chain's last link, under the session
// lock. Errors, in this order: no chain ("no chain found for session S; cannot append
// decision"), an unknown kind ("unknown decision kind K"), the decision key's load error,
// "mint decision link: " + the builder's text or "session chain would not verify: " + the
// verdict on the chain with the link (a decision after a terminal, say), the append's
// error. Reason defaults to "approved in test", decided-at to now.
std::expected<void, std::string> append_decision(std::string_view root, std::string_view session_id,
                                                 std::string_view kind, std::optional<std::string_view> reason,
                                                 std::optional<std::string_view> decided_at);

// The kind of the chain's last link as its lower-cased diagnostic name ("suspended",
// "keyrotation", an absent kind reading "action"), or nullopt for a session without
// receipts. Takes no lock and writes nothing.
std::expected<std::optional<std::string>, std::string> read_chain_head(std::string_view root,
                                                                       std::string_view session_id);

}  // namespace ozra::pipeline
