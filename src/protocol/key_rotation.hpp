#pragma once
// A session chain verified with the key-rotation rules on top of the session-chain rules:
// given the pinned roots, every receipt must be signed by the one key valid for its role at
// its position, and no key may hold the operator's role and a decider's or an approver's
// (see key_registry.hpp). The session-chain rules come first: any verdict of theirs but
// Valid is the verdict, before any key is looked at.
#include <optional>
#include <span>
#include <string_view>

#include "protocol/chain_outcome.hpp"
#include "protocol/key_registry.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

// The rotation rules over roots given as base64 texts, compared byte for byte.
KeyRoots key_roots(std::string_view producer_root, std::optional<std::string_view> decision_root);

ChainOutcome verify_session_receipt_chain_with_rotation(std::span<const records::ActionReceipt> receipts,
                                                        std::string_view producer_root,
                                                        std::optional<std::string_view> decision_root);

}  // namespace ozra::protocol
