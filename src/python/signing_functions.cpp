// The signing functions of the module: an action content signed into a receipt with the
// operator key, and an approver's co-signature added to a receipt, made here with the
// approver's key or made elsewhere and checked here.
#include "assemble_failure.hpp"
#include "entries.hpp"
#include "json_argument.hpp"
#include "protocol/cosign.hpp"
#include "protocol/receipt_signing.hpp"
#include "records/receipt_envelope.hpp"
#include "result.hpp"

namespace ozra::py {
namespace {

// What a receipt adds to its content's text: the envelope, the identity, the action hash
// and one signature entry, with room to spare.
constexpr std::size_t kReceiptAdds = 1024;

struct CosignInputs {
    records::ActionReceipt receipt;
    records::ApproverRecord record;
};

// The receipt is read before the record.
Outcome<CosignInputs> read_cosign_inputs(const Args& args, std::size_t receipt_at, std::size_t record_at) {
    auto receipt = parsed(records::read_action_receipt_json(args.bytes(receipt_at)), "ActionReceipt");
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    auto record = parsed(json::read_bytes<records::ApproverRecord>(args.bytes(record_at)), "ApproverRecord");
    if (!record) return std::unexpected(std::move(record.error()));
    return CosignInputs{std::move(*receipt), std::move(*record)};
}

}  // namespace

Outcome<Ref> sign_action_content_entry(const Args& args) {
    const KeyHandleObject& key = args.key(0);
    auto content = parsed(json::read_bytes<records::ActionContent>(args.bytes(1)), "ActionContent");
    if (!content) return std::unexpected(std::move(content.error()));
    auto receipt = protocol::assemble_action_receipt(protocol::OperatorSigner(key.signer), std::move(*content));
    if (!receipt) return assemble_failure_in("sign_action_content", receipt.error());
    // The receipt is the content as given with its identity, hash and signature added.
    return to_bytes(records::write_action_receipt_json(*receipt, args.bytes(1).size() + kReceiptAdds));
}

Outcome<Ref> cosign_approval_entry(const Args& args) {
    const KeyHandleObject& key = args.key(0);
    auto inputs = read_cosign_inputs(args, 1, 2);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    auto receipt =
        protocol::cosign_approval_with_key(protocol::OperatorSigner(key.signer), std::move(inputs->receipt), inputs->record);
    if (!receipt) return assemble_failure_in("cosign_approval", receipt.error());
    return to_bytes(records::write_action_receipt_json(*receipt));
}

Outcome<Ref> cosign_approval_detached_entry(const Args& args) {
    auto inputs = read_cosign_inputs(args, 0, 1);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    auto receipt = protocol::verify_detached_cosignature(std::move(inputs->receipt), inputs->record, args.str(2),
                                                         args.str(3));
    if (!receipt) return assemble_failure_in("cosign_approval_detached", receipt.error());
    return to_bytes(records::write_action_receipt_json(*receipt));
}

}  // namespace ozra::py
