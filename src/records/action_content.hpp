#pragma once
// The signed content of every action receipt: 22 members in a fixed order, the order of
// every writer, of the array form and of the missing-member checks. A content owns all of
// its members; copying it copies everything (nested records, lists, JSON values).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "records/action_detail.hpp"
#include "records/approver_record.hpp"
#include "records/content_enums.hpp"
#include "records/guardrail.hpp"
#include "records/multi_approval.hpp"
#include "records/observed_metrics.hpp"
#include "records/policy_outcome.hpp"
#include "records/redaction.hpp"
#include "records/suspension.hpp"
#include "records/time_anchor.hpp"

namespace ozra::records {

struct ActionContent {
    std::string action_version;
    std::string captured_at;
    std::string agent_identity;  // base64 public key of the signing operator
    ActionDetail action;
    PolicyOutcome policy;
    std::optional<ApproverRecord> approver_decision;
    std::optional<MultiApproval> multi_approval;
    std::optional<RedactionRecord> redaction;
    std::optional<GuardrailRecord> guardrail;
    TrustLevel trust_level = TrustLevel::L0;
    std::string action_hash;  // empty until signed
    std::optional<std::string> session_id;
    std::optional<std::uint64_t> seq;
    std::optional<std::string> prev_receipt_hash;
    std::optional<ReceiptKind> kind;  // none counts as Action
    std::optional<Suspension> suspension;
    std::optional<KeyRotation> key_rotation;
    std::optional<std::string> nonce;
    std::optional<TimeAnchor> time_anchor;
    std::optional<AnchorPolicy> anchor_policy;
    std::optional<Attestation> attestation;
    std::optional<ObservedMetrics> metrics;

    friend bool operator==(const ActionContent&, const ActionContent&) = default;
};

// The JSON value from which the content's canonical bytes and digests are computed:
// member for member the document the writers write (same keys, order and omissions).
json::Value action_content_to_value(const ActionContent& content);

// The deepest a content may nest, its own object counted, for its receipt to be read back
// wherever the receipt is kept: alone on a chain line, and one level down as a cursor's
// `pending_push` or an element of an array of receipts. The receipt and its holder take
// two of the reader's 127 levels (json/reader.hpp).
inline constexpr std::size_t kMaxContentNesting = json::kNestingLimit - 3;

// The most arrays and objects open at once in the content's written form (json/nesting.hpp).
std::size_t action_content_nesting(const ActionContent& content);

// The content's place in its session's lifecycle: an action unless it says otherwise.
inline ReceiptKind receipt_kind(const ActionContent& content) { return content.kind.value_or(ReceiptKind::Action); }

// An independent copy: nothing is shared, so the quorum steps may change the copy's
// approvers while the content under verification stays as it was.
inline ActionContent clone_action_content(const ActionContent& content) { return content; }

}  // namespace ozra::records

namespace ozra::json {

// Unknown members are refused: everything a content carries is signed, so nothing given
// may be silently dropped from it.
template <>
inline constexpr auto schema<records::ActionContent> =
    record<records::ActionContent>(
        "ActionContent", required("action_version", &records::ActionContent::action_version),
        required("captured_at", &records::ActionContent::captured_at),
        required("agent_identity", &records::ActionContent::agent_identity),
        required("action", &records::ActionContent::action), required("policy", &records::ActionContent::policy),
        optional("approver_decision", &records::ActionContent::approver_decision),
        optional("multi_approval", &records::ActionContent::multi_approval),
        optional("redaction", &records::ActionContent::redaction),
        optional("guardrail", &records::ActionContent::guardrail),
        required("trust_level", &records::ActionContent::trust_level),
        required("action_hash", &records::ActionContent::action_hash),
        optional("session_id", &records::ActionContent::session_id), optional("seq", &records::ActionContent::seq),
        optional("prev_receipt_hash", &records::ActionContent::prev_receipt_hash),
        optional("kind", &records::ActionContent::kind), optional("suspension", &records::ActionContent::suspension),
        optional("key_rotation", &records::ActionContent::key_rotation),
        optional("nonce", &records::ActionContent::nonce),
        optional("time_anchor", &records::ActionContent::time_anchor),
        optional("anchor_policy", &records::ActionContent::anchor_policy),
        optional("attestation", &records::ActionContent::attestation),
        optional("metrics", &records::ActionContent::metrics))
        .refuse_unknown_keys();

}  // namespace ozra::json
