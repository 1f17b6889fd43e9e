#pragma once
// The link rules of a hash chain of receipts, applied receipt by receipt in chain order.
// The first receipt (the genesis) carries `session_id`, `seq` 0 and no (or an empty)
// `prev_receipt_hash`; every later one carries the genesis's `session_id`, its position as
// `seq` and the link hash of the receipt before it as `prev_receipt_hash`. Every break is
// LinkBroken; texts are compared byte for byte.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "protocol/chain_outcome.hpp"
#include "records/action_content.hpp"

namespace ozra::protocol {

class ChainLinks {
public:
    // Where the rules stand after the receipts accepted so far: enough to go on from there.
    struct State {
        std::uint64_t length = 0;
        std::string genesis_session_id;
        std::string previous_link;
    };

    ChainLinks() = default;
    explicit ChainLinks(State state)
        : length_(state.length),
          genesis_session_id_(std::move(state.genesis_session_id)),
          previous_link_(std::move(state.previous_link)) {}

    State state() const { return {length_, genesis_session_id_, previous_link_}; }

    // The first rule the next receipt breaks, given that every receipt accepted so far
    // held. Nothing changes.
    std::optional<ChainOutcome> check(const records::ActionContent& content) const;

    // Takes the next receipt as the predecessor of the one after it. `link` is its link
    // hash (receipt_link_hash), computed once by the caller.
    void accept(const records::ActionContent& content, std::string link);

    // The number of receipts accepted.
    std::uint64_t length() const { return length_; }

private:
    std::uint64_t length_ = 0;
    std::string genesis_session_id_;
    std::string previous_link_;
};

}  // namespace ozra::protocol
