/*
 * Judges one receipt for the session chain. Lifecycle kinds go through check_lifecycle_link and
 * action receipts through verify_receipt. The helpers then map the result back to a verdict, or to
 * the entry that signed for the receipt's role.
 */
#include "protocol/lifecycle_receipt.hpp"

#include <cstdint>
#include <utility>

#include "protocol/lifecycle_link.hpp"
#include "protocol/receipt_verifier.hpp"
#include "protocol/signature_check.hpp"

namespace ozra::protocol {

SessionReceiptCheck check_session_receipt(const records::ActionReceipt& receipt) {
    const records::ActionContent& content = receipt.content;
    // A receipt without a seq reports its findings at seq 0.
    const std::uint64_t seq = content.seq.value_or(0);
    if (content.kind && *content.kind != records::ReceiptKind::Action) {
        LifecycleLinkCheck link = check_lifecycle_link(receipt, *content.kind, seq);
        return {std::move(link.finding), link.signer};
    }
    const records::SignatureEntry* signer = nullptr;
    VerifyOutcome verdict = verify_receipt(receipt, signer);
    if (verdict.is<VerifyOutcome::Valid>()) return {std::nullopt, signer};
    // The failure becomes a ContentTamper carrying verify_receipt's own outcome, with no signer.
    return {ChainOutcome{ChainOutcome::ContentTamper{seq, std::move(verdict)}}, nullptr};
}

const records::SignatureEntry* role_signer(const records::ActionReceipt& receipt, const SessionReceiptCheck& checked) {
    if (checked.finding) return nullptr;
    if (checked.signer != nullptr) return checked.signer;
    // This is the quorum case, with no finding and no signer; the result is null when there is no
    // single operator entry.
    const auto operator_entry = single_operator_entry(receipt.signatures);
    return operator_entry ? *operator_entry : nullptr;
}

VerifyOutcome receipt_verdict(const records::ActionReceipt& receipt, const std::optional<ChainOutcome>& finding) {
    if (!finding) return {VerifyOutcome::Valid{receipt.content.trust_level}};
    if (const auto* tamper = std::get_if<ChainOutcome::ContentTamper>(&finding->value)) return tamper->reason;
    // Any other finding is taken to be a RoleViolation; std::get throws if it holds some other
    // alternative.
    return {VerifyOutcome::Malformed{std::get<ChainOutcome::RoleViolation>(finding->value).detail}};
}

}  // namespace ozra::protocol
