// The chain verification functions of the module: a JSON array of receipts verified as a
// plain chain, a session chain or a session chain with key rotation, and one receipt of any
// kind verified as a session chain would verify it.
#include "chain_dict.hpp"
#include "entries.hpp"
#include "protocol/key_rotation.hpp"
#include "protocol/lifecycle_receipt.hpp"
#include "protocol/receipt_chain.hpp"
#include "protocol/session_chain.hpp"
#include "records/receipt_envelope.hpp"
#include "result.hpp"
#include "verdict_dict.hpp"

namespace ozra::py {
namespace {

Outcome<std::vector<records::ActionReceipt>> read_chain(const Args& args) {
    auto receipts = records::read_action_receipt_list_json(args.bytes(0));
    if (!receipts) return fail(Exc::OzraVerifyError, "parse chain: " + receipts.error().text());
    return std::move(*receipts);
}

}  // namespace

Outcome<Ref> verify_action_receipt_chain_entry(const Args& args) {
    const auto receipts = read_chain(args);
    if (!receipts) return std::unexpected(receipts.error());
    return chain_outcome_to_dict(protocol::verify_plain_chain(*receipts));
}

Outcome<Ref> verify_session_chain_entry(const Args& args) {
    const auto receipts = read_chain(args);
    if (!receipts) return std::unexpected(receipts.error());
    return chain_outcome_to_dict(protocol::verify_session_receipt_chain(*receipts));
}

Outcome<Ref> verify_session_chain_with_rotation_entry(const Args& args) {
    const auto receipts = read_chain(args);
    if (!receipts) return std::unexpected(receipts.error());
    return chain_outcome_to_dict(
        protocol::verify_session_receipt_chain_with_rotation(*receipts, args.str(1), args.opt_str(2)));
}

Outcome<Ref> verify_lifecycle_receipt_entry(const Args& args) {
    const auto receipt = records::read_action_receipt_json(args.bytes(0));
    if (!receipt) {
        return verdict_to_dict(
            {protocol::VerifyOutcome::Malformed{"input is not a well-formed action receipt: " + receipt.error().text()}},
            std::nullopt);
    }
    const std::optional<protocol::ChainOutcome> finding = protocol::open_lifecycle_receipt(*receipt);
    if (!finding) {
        Outcome<Ref> dict = checked(PyDict_New());
        if (dict && !set_str_item(dict->get(), "kind", "Valid")) return pending();
        return dict;
    }
    if (const auto* tamper = std::get_if<protocol::ChainOutcome::ContentTamper>(&finding->value)) {
        return verdict_to_dict(tamper->reason, std::nullopt);
    }
    return chain_outcome_to_dict(*finding);
}

}  // namespace ozra::py
