#pragma once
// Verification of a plain chain: action receipts only (no kind, or `action`), each verified
// on its own and linked to its predecessor. The earliest receipt that is a lifecycle link
// (WrongChainKind) or fails its own verification (ContentTamper) decides the verdict; else
// the first broken link (LinkBroken); else Valid with the number of receipts.
#include <span>

#include "protocol/chain_outcome.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

ChainOutcome verify_plain_chain(std::span<const records::ActionReceipt> receipts);

}  // namespace ozra::protocol
