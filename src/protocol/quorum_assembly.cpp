#include "protocol/quorum_assembly.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "crypto/blake3_digest.hpp"
#include "platform/bytes.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/ed25519_verify.hpp"
#include "protocol/l1_assembly.hpp"
#include "protocol/quorum_bytes.hpp"
#include "protocol/receipt_signing.hpp"
#include "protocol/receipt_verifier.hpp"
#include "protocol/signature_check.hpp"
#include "protocol/verdict_text.hpp"

namespace ozra::protocol {
namespace {

std::unexpected<AssembleError> refuse(AssembleError::Variant code) {
    return std::unexpected(AssembleError{std::move(code)});
}

AssembleError from_base_error(QuorumBaseError error) {
    switch (error) {
        case QuorumBaseError::AnchorPresent: return {AssembleError::AnchorOnAsyncL1Path{}};
        case QuorumBaseError::AlreadyDecided: return {AssembleError::AlreadyDecided{}};
        case QuorumBaseError::ZeroThreshold: return {AssembleError::ThresholdNotMet{0, 1}};
        case QuorumBaseError::EmptyRoster: break;
    }
    return {AssembleError::ApproverNotOnRoster{"<empty roster>"}};
}

// One approver leg against the operator-signed base: the checks in their fixed order. A
// signature that verifies is remembered with its payload for the self-verification.
std::expected<void, AssembleError> check_leg(QuorumBytes& base, const records::MultiApproval& quorum,
                                             std::string_view operator_key, std::unordered_set<std::string>& seen,
                                             const QuorumPart& part, CheckedSignatures& checked) {
    const std::string& key = part.approver_pubkey_b64;
    if (key == operator_key) return refuse(AssembleError::ApproverIsOperator{});
    if (!seen.insert(key).second) return refuse(AssembleError::DuplicateApproverKey{key});
    if (!std::ranges::binary_search(quorum.roster, key)) {
        return refuse(AssembleError::ApproverNotOnRoster{key});
    }
    if (part.record.approver_identity != key) return refuse(AssembleError::ApproverCosignInvalid{});
    std::string payload(APPROVAL_SIGNING_DOMAIN);
    payload.append(base.with_record(part.record));
    if (!verify_ed25519_b64("Ed25519", key, part.co_sig_b64, platform::as_bytes(payload))) {
        return refuse(AssembleError::ApproverCosignInvalid{});
    }
    checked.add(key, part.co_sig_b64, std::move(payload));
    return {};
}

}  // namespace

std::expected<std::vector<QuorumPart>, json::Error> approver_records_from_json(std::vector<WireQuorumPart> parts) {
    std::vector<QuorumPart> out;
    out.reserve(parts.size());
    for (WireQuorumPart& part : parts) {
        auto record = json::read_text<records::ApproverRecord>(part.record);
        if (!record) return std::unexpected(std::move(record.error()));
        out.push_back({std::move(*record), std::move(part.approver_pubkey_b64), std::move(part.co_sig_b64)});
    }
    return out;
}

std::expected<records::ActionContent, QuorumBaseError> build_quorum_base(records::ActionContent body,
                                                                         std::uint32_t threshold,
                                                                         std::vector<std::string> roster) {
    if (body.time_anchor) return std::unexpected(QuorumBaseError::AnchorPresent);
    if (body.approver_decision || body.multi_approval || body.trust_level == records::TrustLevel::L1) {
        return std::unexpected(QuorumBaseError::AlreadyDecided);
    }
    if (threshold == 0) return std::unexpected(QuorumBaseError::ZeroThreshold);
    if (roster.empty()) return std::unexpected(QuorumBaseError::EmptyRoster);
    // std::string orders by unsigned bytes, a prefix before the longer text.
    std::ranges::sort(roster);
    body.multi_approval = records::MultiApproval{threshold, std::move(roster), {}};
    body.trust_level = records::TrustLevel::L1;
    // Not hashed here: every use of the base either signs it, which sets the action hash,
    // or takes its canonical bytes, which leave the action hash out.
    return body;
}

std::string multi_approval_cosign_payload(const records::ActionContent& base, const records::ApproverRecord& record) {
    std::string payload(APPROVAL_SIGNING_DOMAIN);
    payload.append(quorum_record_canonical_bytes(base, record));
    return payload;
}

std::expected<records::ActionReceipt, AssembleError> assemble_quorum_from_parts(const ReceiptSigner& signer,
                                                                                records::ActionContent body,
                                                                                std::uint32_t threshold,
                                                                                std::vector<std::string> roster,
                                                                                std::vector<QuorumPart> parts,
                                                                                std::string chain_head) {
    if (auto bound = check_operator_binding(signer, body); !bound) return std::unexpected(std::move(bound.error()));
    auto base = build_quorum_base(std::move(body), threshold, std::move(roster));
    if (!base) return std::unexpected(from_base_error(base.error()));

    auto receipt = assemble_action_receipt(signer, std::move(*base));
    if (!receipt) return receipt;
    records::ActionContent& content = receipt->content;
    // The signer's first key, which the operator signing bound the content to.
    const std::string operator_key = content.agent_identity;

    // Every leg is checked against the base as signed: the records added by earlier legs do
    // not enter a payload, which holds its own record alone.
    std::unordered_set<std::string> seen;
    CheckedSignatures checked;
    QuorumBytes signed_base(content);
    std::uint32_t approvals = 0;
    for (const QuorumPart& part : parts) {
        if (auto leg = check_leg(signed_base, *content.multi_approval, operator_key, seen, part, checked); !leg) {
            return std::unexpected(std::move(leg.error()));
        }
        if (part.record.decision == records::ApproverDecision::Approved) ++approvals;
    }
    for (QuorumPart& part : parts) {
        content.multi_approval->approvers.push_back(std::move(part.record));
        records::SignatureEntry entry;
        entry.algorithm = "Ed25519";
        entry.key_id = "approver";
        entry.public_key = std::move(part.approver_pubkey_b64);
        entry.signature = std::move(part.co_sig_b64);
        receipt->signatures.push_back(std::move(entry));
    }
    std::ranges::stable_sort(content.multi_approval->approvers, {}, &records::ApproverRecord::approver_identity);
    // The members around the quorum block are those of the base as signed.
    content.action_hash = crypto::blake3_hex(signed_base.with_records(content.multi_approval->approvers));

    if (approvals < threshold) return refuse(AssembleError::ThresholdNotMet{approvals, threshold});

    // The legs' signatures were verified above over the very bytes the verifier rebuilds
    // for them; every other check of the verifier runs in full.
    const VerifyOutcome verdict = verify_receipt(*receipt, &checked);
    const auto* valid = std::get_if<VerifyOutcome::Valid>(&verdict.value);
    if (valid == nullptr || valid->trust_level != records::TrustLevel::L1 || !content.multi_approval) {
        return refuse(AssembleError::SelfVerifyFailed{verify_outcome_code(verdict)});
    }

    if (auto committed = commit_assembled_receipt(signer, *receipt, std::move(chain_head)); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    return receipt;
}

}  // namespace ozra::protocol
