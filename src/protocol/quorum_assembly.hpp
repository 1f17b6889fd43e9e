#pragma once
// k-of-n quorum assembly from parts. The operator signs the quorum base (threshold, the
// sorted roster, no approver records, trust level L1); each approver detach-signs the base
// with only its own record folded in, so the operator's signature does not depend on who
// approves and each approver vouches for its own record alone. The key-holding side checks
// every leg, fills in the records, checks the threshold and verifies the result before it
// is handed out.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "protocol/assemble_error.hpp"
#include "protocol/receipt_signer.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

// One approver's part as it travels: the record is JSON text inside a JSON string.
struct WireQuorumPart {
    std::string record;
    std::string approver_pubkey_b64;
    std::string co_sig_b64;
};

// One approver's part once its record is read.
struct QuorumPart {
    records::ApproverRecord record;
    std::string approver_pubkey_b64;
    std::string co_sig_b64;
};

}  // namespace ozra::protocol

namespace ozra::json {

template <>
inline constexpr auto schema<protocol::WireQuorumPart> = record<protocol::WireQuorumPart>(
    "WireQuorumPart", required("record", &protocol::WireQuorumPart::record),
    required("approver_pubkey_b64", &protocol::WireQuorumPart::approver_pubkey_b64),
    required("co_sig_b64", &protocol::WireQuorumPart::co_sig_b64));

}  // namespace ozra::json

namespace ozra::protocol {

// Reads each part's record text (one whole ApproverRecord document), in order; the first
// that cannot be read is the error.
std::expected<std::vector<QuorumPart>, json::Error> approver_records_from_json(std::vector<WireQuorumPart> parts);

// The body as the operator signs it: a quorum block with the threshold, the roster sorted
// by bytes (duplicates kept) and no approver records, trust level L1; its action hash is
// left for the signing to set. Refuses, in order: a body with a time anchor, one already decided (an
// approver record, a quorum block or L1), threshold 0, an empty roster.
std::expected<records::ActionContent, QuorumBaseError> build_quorum_base(records::ActionContent body,
                                                                         std::uint32_t threshold,
                                                                         std::vector<std::string> roster);

// What one approver signs: APPROVAL_SIGNING_DOMAIN and the canonical bytes of the base
// whose approver list holds only `record`.
std::string multi_approval_cosign_payload(const records::ActionContent& base, const records::ApproverRecord& record);

// The quorum receipt: the base signed by the operator, each part checked in order (not the
// operator's key, not seen before, on the roster, its record naming its key, its signature
// verifying), the records sorted by approver identity, the action hash recomputed, the
// approvals counted against the threshold, the whole receipt verified, the commitment
// signed.
std::expected<records::ActionReceipt, AssembleError> assemble_quorum_from_parts(const ReceiptSigner& signer,
                                                                                records::ActionContent body,
                                                                                std::uint32_t threshold,
                                                                                std::vector<std::string> roster,
                                                                                std::vector<QuorumPart> parts,
                                                                                std::string chain_head);

}  // namespace ozra::protocol
