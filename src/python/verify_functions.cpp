// The receipt verification functions of the module: one receipt, offline, as a verdict dict.
#include <optional>
#include <string>

#include "entries.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/receipt_verifier.hpp"
#include "protocol/time_anchor.hpp"
#include "records/receipt_envelope.hpp"
#include "verdict_dict.hpp"

namespace ozra::py {

Outcome<Ref> verify_action_receipt_entry(const Args& args) {
    const auto receipt = records::read_action_receipt_json(args.bytes(0));
    if (!receipt) {
        return verdict_to_dict(
            {protocol::VerifyOutcome::Malformed{"input is not a well-formed action receipt: " + receipt.error().text()}},
            std::nullopt);
    }
    const protocol::VerifyOutcome verdict = protocol::verify_receipt(*receipt);
    // The time status is a second look at the anchor: for an action receipt a Valid verdict
    // means it verified already; a lifecycle receipt's anchor is judged only here, and one
    // that fails leaves the verdict Valid without a trusted time.
    std::optional<std::string> gen_time;
    if (verdict.is<protocol::VerifyOutcome::Valid>() && receipt->content.time_anchor) {
        auto anchored = protocol::verify_time_anchor(*receipt->content.time_anchor,
                                                     protocol::anchored_content_hash(receipt->content));
        if (anchored) gen_time = std::move(*anchored);
    }
    return verdict_to_dict(verdict, gen_time ? std::optional<std::string_view>(*gen_time) : std::nullopt);
}

}  // namespace ozra::py
