#pragma once
// Single-approver assembly from parts: an action the operator suspended at L0 and one human
// approver decided is completed on the key-holding side without the approver's key ever
// being there. The approver signs the approval payload of the promoted body elsewhere; the
// operator key promotes the body, signs it and attaches the checked detached signature.
// Also the steps the quorum lane shares: the operator-key binding, the chain head and the
// commitment that every assembled receipt is signed into.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/assemble_error.hpp"
#include "protocol/receipt_signer.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

// The given head when it is present and not empty, else the genesis head (64 "0").
std::string chain_head_or_genesis(std::optional<std::string_view> chain_head);

// Only the operator that suspended an action may complete it: the signer's first key must
// be the body's `agent_identity`, as exact text. NoPublicKey or OperatorKeyMismatch.
std::expected<void, AssembleError> check_operator_binding(const ReceiptSigner& signer,
                                                          const records::ActionContent& body);

// Builds the receipt's commitment envelope (decision allow, the chain head) and has the
// signer sign it. The signed commitment is not kept: only a signing failure matters.
std::expected<void, AssembleError> commit_assembled_receipt(const ReceiptSigner& signer,
                                                            const records::ActionReceipt& receipt,
                                                            std::string chain_head);

// The body with the approver's record, trust level L1 and the relayed anchor (if any)
// stamped in, and its action hash recomputed. Refuses a body that already carries an
// anchor (AnchorPresent), then one already decided or at L1 (AlreadyDecided). Nothing else
// of the body is looked at; a quorum block stays beside the new record.
std::expected<records::ActionContent, L1PromotionError> build_l1_content(
    records::ActionContent body, records::ApproverRecord record, std::optional<records::TimeAnchor> relayed_anchor);

// The L1 receipt: the promoted body signed by the operator, then the approver's detached
// signature checked over the approval payload of that content (anchor included) and
// attached; finally the commitment is signed. The record's decision and its
// `approver_identity` are carried as given, and a relayed anchor is stamped verbatim: a
// wrong one shows at verification, not here.
std::expected<records::ActionReceipt, AssembleError> assemble_l1_from_parts(
    const ReceiptSigner& signer, records::ActionContent body, const records::ApproverRecord& record,
    std::string_view approver_public_key, std::string_view detached_signature,
    std::optional<records::TimeAnchor> relayed_anchor, std::string chain_head);

}  // namespace ozra::protocol
