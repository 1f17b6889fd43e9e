/*
 * Builds the approval payload, the approval tag followed by the content's canonical bytes, and
 * gates both co-signing paths on check_approver_binding. One path signs with a local signer and
 * relabels its entries "approver"; the other verifies a signature made elsewhere under the
 * operator entry's algorithm and appends one entry. Both take the receipt by value and return it
 * with only signatures added.
 */
#include "protocol/cosign.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/bytes.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/ed25519_verify.hpp"

namespace ozra::protocol {
namespace {

using platform::as_bytes;

std::unexpected<AssembleError> refuse(AssembleError::Variant code) { return std::unexpected(AssembleError{code}); }

}  // namespace

std::string approval_payload(const records::ActionContent& content) {
    std::string payload(APPROVAL_SIGNING_DOMAIN);
    append_canonical_content_bytes(payload, content);
    return payload;
}

std::expected<void, AssembleError> check_approver_binding(const records::ActionContent& content,
                                                          const records::ApproverRecord& record) {
    // Any one failure gives the same refusal: no embedded decision, one that differs from the
    // record, a trust level other than L1, or a stored action_hash that is not the hash of the
    // content as it stands.
    if (!content.approver_decision || *content.approver_decision != record ||
        content.trust_level != records::TrustLevel::L1 || content_hash_hex(content) != content.action_hash) {
        return refuse(AssembleError::ApprovalBodyMismatch{});
    }
    return {};
}

std::expected<records::ActionReceipt, AssembleError> cosign_approval_with_key(const ReceiptSigner& approver,
                                                                               records::ActionReceipt receipt,
                                                                               const records::ApproverRecord& record) {
    if (auto bound = check_approver_binding(receipt.content, record); !bound) return std::unexpected(bound.error());
    // The signer may return several entries; each is relabelled, so all of them appear as approver
    // entries whatever key_id the signer gave.
    auto entries = approver.sign(as_bytes(approval_payload(receipt.content)));
    if (!entries) return std::unexpected(std::move(entries.error()));
    for (records::SignatureEntry& entry : *entries) {
        entry.key_id = "approver";
        receipt.signatures.push_back(std::move(entry));
    }
    return receipt;
}

std::expected<records::ActionReceipt, AssembleError> verify_detached_cosignature(records::ActionReceipt receipt,
                                                                                  const records::ApproverRecord& record,
                                                                                  std::string_view approver_public_key,
                                                                                  std::string_view detached_signature) {
    if (auto bound = check_approver_binding(receipt.content, record); !bound) return std::unexpected(bound.error());
    // The first entry with key_id "operator" supplies both the algorithm to verify under and the
    // key the approver must differ from.
    const auto operator_entry = std::ranges::find(receipt.signatures, "operator", &records::SignatureEntry::key_id);
    if (operator_entry == receipt.signatures.end()) return refuse(AssembleError::ApprovalBodyMismatch{});
    // The key texts are compared as given, before any signature work is done.
    if (approver_public_key == operator_entry->public_key) return refuse(AssembleError::ApproverIsOperator{});
    // The operator entry's algorithm is passed on, so the approver is verified under whatever
    // algorithm the operator signed with.
    if (!verify_ed25519_b64(operator_entry->algorithm, approver_public_key, detached_signature,
                            as_bytes(approval_payload(receipt.content)))) {
        return refuse(AssembleError::ApproverCosignInvalid{});
    }
    records::SignatureEntry entry;
    entry.algorithm = operator_entry->algorithm;
    entry.key_id = "approver";
    entry.public_key = std::string(approver_public_key);
    // The signature text is stored exactly as the verify call accepted it.
    entry.signature = std::string(detached_signature);
    receipt.signatures.push_back(std::move(entry));
    return receipt;
}

}  // namespace ozra::protocol
