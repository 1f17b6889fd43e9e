/*
 * Folds receipts into a running chain verdict one at a time. Each add counts the receipt and
 * records a receipt fault for a non-action kind or a failed verification. Otherwise it checks the
 * link and advances ChainLinks. verdict reports, in priority order: empty, then receipt fault,
 * then link fault, then Valid.
 */
#include "protocol/receipt_chain.hpp"

#include <utility>

#include "protocol/content_hash.hpp"
#include "protocol/receipt_verifier.hpp"

namespace ozra::protocol {

void PlainChainVerifier::add(const records::ActionReceipt& receipt) {
    // This is counted before any early return, so Valid's length counts every receipt given, and
    // Empty means none was.
    ++length_;
    if (receipt_fault_) return;  // the verdict is settled
    const records::ActionContent& content = receipt.content;
    const std::uint64_t seq = content.seq.value_or(0);
    if (content.kind && *content.kind != records::ReceiptKind::Action) {
        receipt_fault_ = ChainOutcome{ChainOutcome::WrongChainKind{seq, *content.kind}};
        return;
    }
    VerifyOutcome verdict = verify_receipt(receipt);
    if (!verdict.is<VerifyOutcome::Valid>()) {
        receipt_fault_ = ChainOutcome{ChainOutcome::ContentTamper{seq, std::move(verdict)}};
        return;
    }
    // Every receipt is verified before a link counts: the first broken link waits.
    if (link_fault_) return;
    link_fault_ = links_.check(content);
    // links_ advances only past a receipt whose link held.
    if (!link_fault_) links_.accept(content, receipt_link_hash(content));
}

ChainOutcome PlainChainVerifier::verdict() const {
    if (length_ == 0) return {ChainOutcome::Empty{}};
    if (receipt_fault_) return *receipt_fault_;
    if (link_fault_) return *link_fault_;
    return {ChainOutcome::Valid{length_}};
}

ChainOutcome verify_plain_chain(std::span<const records::ActionReceipt> receipts) {
    PlainChainVerifier verifier;
    for (const records::ActionReceipt& receipt : receipts) verifier.add(receipt);
    return verifier.verdict();
}

}  // namespace ozra::protocol
