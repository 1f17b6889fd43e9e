// The receipt verification functions of the module: one receipt, offline, as a verdict dict.
#include <expected>
#include <optional>
#include <string>

#include "classify/rederivation.hpp"
#include "entries.hpp"
#include "protocol/receipt_verifier.hpp"
#include "protocol/trusted_time.hpp"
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

// The dict of a receipt's final verdict, with its trusted time.
Outcome<Ref> verdict_dict_of(const records::ActionReceipt& receipt, const protocol::VerifyOutcome& verdict) {
    const std::optional<std::string> gen_time = protocol::trusted_gen_time(receipt, verdict);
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
