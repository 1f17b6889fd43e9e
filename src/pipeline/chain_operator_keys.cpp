#include "pipeline/chain_operator_keys.hpp"

#include "protocol/lifecycle_link.hpp"

namespace ozra::pipeline {

ChainOperatorKeys::ChainOperatorKeys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) add(key);
}

void ChainOperatorKeys::add(const std::string& key) {
    if (known_.insert(key).second) keys_.push_back(key);
}

void ChainOperatorKeys::take(const records::ActionReceipt& link, const protocol::SessionReceiptCheck& checked) {
    const records::ActionContent& content = link.content;
    if (checked.finding || protocol::lifecycle_signing_domain(content).decision_signed) return;
    if (const records::SignatureEntry* signer = protocol::role_signer(link, checked)) add(signer->public_key);
    if (content.kind == records::ReceiptKind::KeyRotation && content.key_rotation &&
        content.key_rotation->role == records::RotationRole::Producer)
        add(content.key_rotation->incoming_public_key);
}

}  // namespace ozra::pipeline
