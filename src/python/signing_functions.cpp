// The signing functions of the module: an action content signed into a receipt with the
// operator key.
#include "assemble_failure.hpp"
#include "entries.hpp"
#include "protocol/receipt_signing.hpp"
#include "records/receipt_envelope.hpp"
#include "result.hpp"

namespace ozra::py {

Outcome<Ref> sign_action_content_entry(const Args& args) {
    const KeyHandleObject& key = args.key(0);
    auto content = json::read_bytes<records::ActionContent>(args.bytes(1));
    if (!content) return fail(Exc::OzraCanonicalizeError, "parse ActionContent: " + content.error().text());
    auto receipt = protocol::assemble_action_receipt(protocol::OperatorSigner(key.signer), std::move(*content));
    if (!receipt) return assemble_failure_in("sign_action_content", receipt.error());
    return to_bytes(records::write_action_receipt_json(*receipt));
}

}  // namespace ozra::py
