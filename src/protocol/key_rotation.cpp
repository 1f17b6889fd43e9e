/*
 * Turns the producer root and the optional decision root into KeyRoots, builds a
 * SessionChainVerifier from them, adds every receipt in span order and returns the verifier's
 * verdict.
 */
#include "protocol/key_rotation.hpp"

#include "protocol/session_chain.hpp"

namespace ozra::protocol {

KeyRoots key_roots(std::string_view producer_root, std::optional<std::string_view> decision_root) {
    KeyRoots roots{std::string(producer_root), std::nullopt};
    // Without a decision root the field stays nullopt; a given but empty text is still kept as a
    // root.
    if (decision_root) roots.decision = std::string(*decision_root);
    return roots;
}

ChainOutcome verify_session_receipt_chain_with_rotation(std::span<const records::ActionReceipt> receipts,
                                                        std::string_view producer_root,
                                                        std::optional<std::string_view> decision_root) {
    SessionChainVerifier verifier(key_roots(producer_root, decision_root));
    for (const records::ActionReceipt& receipt : receipts) verifier.add(receipt);
    return verifier.verdict();
}

}  // namespace ozra::protocol
