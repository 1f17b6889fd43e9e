// The receipt verification functions of the module: one receipt, offline, as a verdict dict.
#include <expected>
#include <optional>
#include <string>

#include "classify/rederivation.hpp"
#include "entries.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/receipt_verifier.hpp"
#include "protocol/time_anchor.hpp"
#include "records/receipt_envelope.hpp"
#include "taxonomy_argument.hpp"
#include "verdict_dict.hpp"

namespace ozra::py {

namespace {

// The receipt, or the Malformed verdict that stands for bytes that are not one.
std::expected<records::ActionReceipt, protocol::VerifyOutcome> read_receipt(Bytes data) {
    auto receipt = records::read_action_receipt_json(data);
    if (!receipt) {
        return std::unexpected(protocol::VerifyOutcome{
            protocol::VerifyOutcome::Malformed{"input is not a well-formed action receipt: " + receipt.error().text()}});
    }
    return std::move(*receipt);
}

// The dict of a receipt's final verdict. The time status is a second look at the anchor:
// for an action receipt a Valid verdict means it verified already; a lifecycle receipt's
// anchor is judged only here, and one that fails leaves the verdict Valid without a
// trusted time.
Outcome<Ref> verdict_dict_of(const records::ActionReceipt& receipt, const protocol::VerifyOutcome& verdict) {
    std::optional<std::string> gen_time;
    if (verdict.is<protocol::VerifyOutcome::Valid>() && receipt.content.time_anchor) {
        auto anchored = protocol::verify_time_anchor(*receipt.content.time_anchor,
                                                     protocol::anchored_content_hash(receipt.content));
        if (anchored) gen_time = std::move(*anchored);
    }
    return verdict_to_dict(verdict, gen_time ? std::optional<std::string_view>(*gen_time) : std::nullopt);
}

}  // namespace

Outcome<Ref> verify_action_receipt_entry(const Args& args) {
    const auto receipt = read_receipt(args.bytes(0));
    if (!receipt) return verdict_to_dict(receipt.error(), std::nullopt);
    return verdict_dict_of(*receipt, protocol::verify_receipt(*receipt));
}

// The receipt is read before the taxonomy: bytes that are no receipt give their verdict
// even beside a taxonomy that would not load.
Outcome<Ref> verify_action_receipt_rederiving_entry(const Args& args) {
    const auto receipt = read_receipt(args.bytes(0));
    if (!receipt) return verdict_to_dict(receipt.error(), std::nullopt);
    const auto taxonomy = taxonomy_argument(args.opt_bytes(1), Exc::OzraVerifyError);
    if (!taxonomy) return std::unexpected(taxonomy.error());
    return verdict_dict_of(*receipt, classify::verify_receipt_rederiving(*receipt, taxonomy->get()));
}

}  // namespace ozra::py
