#pragma once
// Verification of a plain chain: action receipts only (no kind, or `action`), each verified
// on its own and linked to its predecessor. The earliest receipt that is a lifecycle link
// (WrongChainKind) or fails its own verification (ContentTamper) decides the verdict; else
// the first broken link (LinkBroken); else Valid with the number of receipts.
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/chain_links.hpp"

#include "protocol/chain_outcome.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

// Receipts are given one at a time, in chain order.
class PlainChainVerifier {
public:
    void add(const records::ActionReceipt& receipt);
    ChainOutcome verdict() const;

private:
    std::uint64_t length_ = 0;
    ChainLinks links_;
    std::optional<ChainOutcome> receipt_fault_;
    std::optional<ChainOutcome> link_fault_;
};

ChainOutcome verify_plain_chain(std::span<const records::ActionReceipt> receipts);

}  // namespace ozra::protocol
