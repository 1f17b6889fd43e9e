#pragma once
// The keys a session chain shows in the operator's role: the key that signed each link the
// operator signs (actions, suspensions, completions, producer key rotations) and each key a
// producer key rotation hands the role on to, whether or not a later rotation retired it.
// A writer that signs a decision, or fires on one, refuses a decision key among them: the
// operator may not decide on its own actions by any key it held in the session.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "protocol/lifecycle_receipt.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::pipeline {

class ChainOperatorKeys {
public:
    ChainOperatorKeys() = default;
    // The keys as a chain index stored them.
    explicit ChainOperatorKeys(const std::vector<std::string>& keys);

    // Takes the next link of the chain with its own check; a link with a finding shows no
    // key (the chain does not verify, and no writer extends it).
    void take(const records::ActionReceipt& link, const protocol::SessionReceiptCheck& checked);

    bool holds(std::string_view key) const { return known_.contains(std::string(key)); }
    // In the order the chain first showed them.
    const std::vector<std::string>& keys() const { return keys_; }

private:
    void add(const std::string& key);

    std::vector<std::string> keys_;
    std::unordered_set<std::string> known_;
};

}  // namespace ozra::pipeline
