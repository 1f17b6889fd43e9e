/*
 * Checks each receipt's chain block against the state left by the receipts before it, then folds
 * the accepted receipt into that state. A caller runs check on a receipt and, only when it returns
 * nothing, calls accept with that receipt's link hash. check never changes state, so skipping
 * accept leaves the next check judging against the old predecessor.
 */
#include "protocol/chain_links.hpp"

#include <utility>

namespace ozra::protocol {
namespace {

ChainOutcome broken(std::uint64_t seq, std::string detail) {
    return {ChainOutcome::LinkBroken{seq, std::move(detail)}};
}

std::optional<ChainOutcome> check_genesis(const records::ActionContent& content) {
    if (!content.session_id || !content.seq) {
        return broken(0, "genesis receipt carries no chain block (session_id + seq required)");
    }
    if (*content.seq != 0) {
        return broken(*content.seq, "genesis receipt has seq " + std::to_string(*content.seq) + ", expected 0");
    }
    // An absent prev_receipt_hash and an empty one are both accepted for the genesis; any other
    // value breaks it.
    if (content.prev_receipt_hash && !content.prev_receipt_hash->empty()) {
        return broken(0, "genesis receipt must carry no prev_receipt_hash");
    }
    return std::nullopt;
}

}  // namespace

std::optional<ChainOutcome> ChainLinks::check(const records::ActionContent& content) const {
    if (length_ == 0) return check_genesis(content);
    const std::uint64_t i = length_;
    // Without a seq, the break is reported at the expected position i.
    if (!content.session_id || !content.seq) return broken(i, "non-genesis receipt carries no chain block");
    const std::uint64_t seq = *content.seq;
    if (*content.session_id != genesis_session_id_) {
        return broken(seq, "session_id changed mid-chain: `" + *content.session_id + "` != genesis `" +
                               genesis_session_id_ + "`");
    }
    if (seq != i) {
        return broken(seq, "seq " + std::to_string(seq) + " out of order (expected " + std::to_string(i) +
                               "); a drop, reorder, or insert breaks the chain");
    }
    if (!content.prev_receipt_hash) return broken(i, "non-genesis receipt carries no prev_receipt_hash");
    if (*content.prev_receipt_hash != previous_link_) {
        // The predecessor passed these rules, so its seq is i - 1.
        return broken(i, "prev_receipt_hash " + *content.prev_receipt_hash + " != recomputed link " + previous_link_ +
                             " of seq " + std::to_string(i - 1));
    }
    return std::nullopt;
}

void ChainLinks::accept(const records::ActionContent& content, std::string link) {
    // The genesis session_id is recorded once, from the first accepted receipt, and every later
    // check compares against it.
    if (length_ == 0) genesis_session_id_ = content.session_id.value_or(std::string());
    previous_link_ = std::move(link);
    ++length_;
}

}  // namespace ozra::protocol
