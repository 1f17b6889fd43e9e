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

// Reads the chain argument and gives each receipt to the verifier as soon as it is read;
// the verdict only counts once the whole array has been read.
template <class Verifier>
Outcome<Ref> verify_chain(const Args& args, Verifier& verifier) {
    const json::Status read =
        records::for_each_action_receipt_json(args.bytes(0), [&verifier](const records::ActionReceipt& receipt) {
            verifier.add(receipt);
        });
    if (!read) return fail(Exc::OzraVerifyError, "parse chain: " + read.error().text());
    return chain_outcome_to_dict(verifier.verdict());
}

}  // namespace

Outcome<Ref> verify_action_receipt_chain_entry(const Args& args) {
    protocol::PlainChainVerifier verifier;
    return verify_chain(args, verifier);
}

Outcome<Ref> verify_session_chain_entry(const Args& args) {
    protocol::SessionChainVerifier verifier;
    return verify_chain(args, verifier);
}

Outcome<Ref> verify_session_chain_with_rotation_entry(const Args& args) {
    protocol::SessionChainVerifier verifier(protocol::key_roots(args.str(1), args.opt_str(2)));
    return verify_chain(args, verifier);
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
