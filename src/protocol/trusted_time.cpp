/*
 * Yields the verified anchor's genTime only when the verdict is Valid and the receipt's anchor
 * verifies against its recomputed anchored hash; any failure yields nothing.
 */
#include "protocol/trusted_time.hpp"

#include "protocol/content_hash.hpp"
#include "protocol/time_anchor.hpp"

namespace ozra::protocol {

std::optional<std::string> trusted_gen_time(const records::ActionReceipt& receipt, const VerifyOutcome& verdict) {
    if (!verdict.is<VerifyOutcome::Valid>() || !receipt.content.time_anchor) return std::nullopt;
    auto anchored = verify_time_anchor(*receipt.content.time_anchor, anchored_content_hash(receipt.content));
    if (!anchored) return std::nullopt;
    return std::move(*anchored);
}

}  // namespace ozra::protocol
