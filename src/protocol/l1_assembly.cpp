/*
 * Completes a single-approver L1 receipt on the operator's side and supplies the steps the quorum
 * lane shares: the operator-key binding, the genesis fallback for the chain head and commitment
 * signing. assemble_l1_from_parts runs a fixed order: binding, promotion of the body, operator
 * signature, detached-signature check, commitment. The first failing step returns its
 * AssembleError and the later ones do not run.
 */
#include "protocol/l1_assembly.hpp"

#include <utility>
#include <vector>

#include "protocol/commitment.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/cosign.hpp"
#include "protocol/receipt_signing.hpp"

namespace ozra::protocol {

std::string chain_head_or_genesis(std::optional<std::string_view> chain_head) {
    // An empty head counts as absent, so both nullopt and "" give the genesis head.
    if (chain_head && !chain_head->empty()) return std::string(*chain_head);
    return std::string(GENESIS_CHAIN_HEAD);
}

std::expected<void, AssembleError> check_operator_binding(const ReceiptSigner& signer,
                                                          const records::ActionContent& body) {
    std::vector<std::string> keys = signer.public_keys();
    if (keys.empty()) return std::unexpected(AssembleError{AssembleError::NoPublicKey{}});
    // Only the first key is compared; any further keys of the signer play no part.
    if (keys.front() != body.agent_identity) {
        return std::unexpected(AssembleError{AssembleError::OperatorKeyMismatch{body.agent_identity, keys.front()}});
    }
    return {};
}

std::expected<void, AssembleError> commit_assembled_receipt(const ReceiptSigner& signer,
                                                            const records::ActionReceipt& receipt,
                                                            std::string chain_head) {
    const CommitmentEnvelope envelope =
        commitment_envelope_for_receipt(receipt, CommitmentDecision::Allow, std::move(chain_head));
    // On success the signed envelope is dropped; only a signing error is passed on.
    if (auto signed_commitment = sign_commitment_envelope(signer, envelope); !signed_commitment) {
        return std::unexpected(std::move(signed_commitment.error()));
    }
    return {};
}

std::expected<records::ActionContent, L1PromotionError> build_l1_content(
    records::ActionContent body, records::ApproverRecord record, std::optional<records::TimeAnchor> relayed_anchor) {
    if (body.time_anchor) return std::unexpected(L1PromotionError::AnchorPresent);
    // A body already at L1 is refused even when it carries no approver decision.
    if (body.approver_decision || body.trust_level == records::TrustLevel::L1) {
        return std::unexpected(L1PromotionError::AlreadyDecided);
    }
    body.approver_decision = std::move(record);
    body.trust_level = records::TrustLevel::L1;
    body.time_anchor = std::move(relayed_anchor);
    // The hash is recomputed after all three stamps, so it covers the record, the L1 level and the
    // anchor.
    body.action_hash = content_hash_hex(body);
    return body;
}

std::expected<records::ActionReceipt, AssembleError> assemble_l1_from_parts(
    const ReceiptSigner& signer, records::ActionContent body, const records::ApproverRecord& record,
    std::string_view approver_public_key, std::string_view detached_signature,
    std::optional<records::TimeAnchor> relayed_anchor, std::string chain_head) {
    // The binding is checked on the unpromoted body, before anything is changed or signed.
    if (auto bound = check_operator_binding(signer, body); !bound) return std::unexpected(std::move(bound.error()));

    // The anchor goes in before the operator signs, so that both signatures and the action
    // hash cover it.
    auto promoted = build_l1_content(std::move(body), record, std::move(relayed_anchor));
    if (!promoted) {
        if (promoted.error() == L1PromotionError::AnchorPresent) {
            return std::unexpected(AssembleError{AssembleError::AnchorOnAsyncL1Path{}});
        }
        return std::unexpected(AssembleError{AssembleError::AlreadyDecided{}});
    }

    auto receipt = assemble_action_receipt(signer, std::move(*promoted));
    if (!receipt) return receipt;
    // The detached signature is checked against the receipt as the operator signed it, so it must
    // cover exactly the promoted content; on failure no commitment is signed.
    receipt = verify_detached_cosignature(std::move(*receipt), record, approver_public_key, detached_signature);
    if (!receipt) return receipt;
    // The chain head is used as given here; chain_head_or_genesis is not applied.
    if (auto committed = commit_assembled_receipt(signer, *receipt, std::move(chain_head)); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    return receipt;
}

}  // namespace ozra::protocol
