#include "protocol/receipt_chain.hpp"

#include <optional>

#include "protocol/chain_links.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/receipt_verifier.hpp"

namespace ozra::protocol {

ChainOutcome verify_plain_chain(std::span<const records::ActionReceipt> receipts) {
    if (receipts.empty()) return {ChainOutcome::Empty{}};
    ChainLinks links;
    std::optional<ChainOutcome> link_fault;
    for (const records::ActionReceipt& receipt : receipts) {
        const records::ActionContent& content = receipt.content;
        const std::uint64_t seq = content.seq.value_or(0);
        if (content.kind && *content.kind != records::ReceiptKind::Action) {
            return {ChainOutcome::WrongChainKind{seq, *content.kind}};
        }
        VerifyOutcome verdict = verify_receipt(receipt);
        if (!verdict.is<VerifyOutcome::Valid>()) return {ChainOutcome::ContentTamper{seq, std::move(verdict)}};
        // Every receipt is verified before a link counts; the first broken link waits.
        if (link_fault) continue;
        link_fault = links.check(content);
        if (!link_fault) links.accept(content, receipt_link_hash(content));
    }
    if (link_fault) return std::move(*link_fault);
    return {ChainOutcome::Valid{receipts.size()}};
}

}  // namespace ozra::protocol
