// The assembly functions of the module: a suspended action completed on the key-holding
// side from the parts its approvers sent (one approver, or a k-of-n quorum), and the bytes
// each approver detach-signs.
#include <optional>

#include "assemble_failure.hpp"
#include "entries.hpp"
#include "json_argument.hpp"
#include "protocol/cosign.hpp"
#include "protocol/l1_assembly.hpp"
#include "protocol/quorum_assembly.hpp"
#include "records/receipt_envelope.hpp"
#include "result.hpp"

namespace ozra::py {
namespace {

Outcome<records::ActionContent> read_body(Bytes json) {
    return parsed(json::read_bytes<records::ActionContent>(json), "ActionContent");
}

Outcome<records::ApproverRecord> read_record(Bytes json) {
    return parsed(json::read_bytes<records::ApproverRecord>(json), "ApproverRecord");
}

Outcome<std::vector<std::string>> read_roster(Bytes json) {
    return parsed(json::read_bytes<std::vector<std::string>>(json), "roster");
}

// A missing argument yields a successful empty optional, while a present but unreadable one fails
// under the label "relayed_anchor".
Outcome<std::optional<records::TimeAnchor>> read_relayed_anchor(std::optional<Bytes> json) {
    if (!json) return std::nullopt;
    auto anchor = parsed(json::read_bytes<records::TimeAnchor>(*json), "relayed_anchor");
    if (!anchor) return std::unexpected(std::move(anchor.error()));
    return std::optional(std::move(*anchor));
}

// The parts are read in two stages, first as wire parts and then converted to approver records,
// and a failure in the second stage is reported as "ApproverRecord" rather than "parts".
Outcome<std::vector<protocol::QuorumPart>> read_parts(Bytes json) {
    auto wire = parsed(json::read_bytes<std::vector<protocol::WireQuorumPart>>(json), "parts");
    if (!wire) return std::unexpected(std::move(wire.error()));
    return parsed(protocol::approver_records_from_json(std::move(*wire)), "ApproverRecord");
}

Outcome<Ref> receipt_json_bytes(const records::ActionReceipt& receipt) {
    return to_bytes(records::write_action_receipt_json(receipt));
}

}  // namespace

// Takes the key handle at 0, the body JSON at 1, the approver record at 2, two strings at 3 and 4,
// an optional relayed anchor at 5 and an optional chain head at 6. The body, record and anchor are
// read in that order, and the first one that fails is the one reported.
Outcome<Ref> assemble_l1_from_parts_entry(const Args& args) {
    const KeyHandleObject& key = args.key(0);
    auto body = read_body(args.bytes(1));
    if (!body) return std::unexpected(std::move(body.error()));
    auto record = read_record(args.bytes(2));
    if (!record) return std::unexpected(std::move(record.error()));
    auto anchor = read_relayed_anchor(args.opt_bytes(5));
    if (!anchor) return std::unexpected(std::move(anchor.error()));
    // An absent argument 6 is handed to chain_head_or_genesis rather than rejected here.
    auto receipt = protocol::assemble_l1_from_parts(protocol::OperatorSigner(key.signer), std::move(*body), *record,
                                                    args.str(3), args.str(4), std::move(*anchor),
                                                    protocol::chain_head_or_genesis(args.opt_str(6)));
    // A failed assembly is raised through assemble_failure_with_code, whereas the payload
    // functions below raise OzraError with the error's display text.
    if (!receipt) return assemble_failure_with_code(receipt.error());
    return receipt_json_bytes(*receipt);
}

// Reads the same body and approver record as assemble_l1_from_parts_entry, at positions 0 and 1
// and without a key, and returns the approval_payload bytes of the content built from them.
Outcome<Ref> l1_cosign_payload_entry(const Args& args) {
    auto body = read_body(args.bytes(0));
    if (!body) return std::unexpected(std::move(body.error()));
    auto record = read_record(args.bytes(1));
    if (!record) return std::unexpected(std::move(record.error()));
    // The third argument of build_l1_content is left empty here, and no relayed anchor is read.
    auto promoted = protocol::build_l1_content(std::move(*body), std::move(*record), std::nullopt);
    if (!promoted) return fail(Exc::OzraError, "l1_cosign_payload: " + std::string(protocol::display(promoted.error())));
    return to_bytes(protocol::approval_payload(*promoted));
}

// Takes the key at 0, the body at 1, a u32 at 2, the roster as a JSON array of strings at 3, the
// parts at 4 and an optional chain head at 5. The u32 was already range-checked by the binder, so
// only the body, roster and parts can fail to read here.
Outcome<Ref> assemble_quorum_from_parts_entry(const Args& args) {
    const KeyHandleObject& key = args.key(0);
    auto body = read_body(args.bytes(1));
    if (!body) return std::unexpected(std::move(body.error()));
    auto roster = read_roster(args.bytes(3));
    if (!roster) return std::unexpected(std::move(roster.error()));
    auto parts = read_parts(args.bytes(4));
    if (!parts) return std::unexpected(std::move(parts.error()));
    auto receipt = protocol::assemble_quorum_from_parts(protocol::OperatorSigner(key.signer), std::move(*body),
                                                        args.u32(2), std::move(*roster), std::move(*parts),
                                                        protocol::chain_head_or_genesis(args.opt_str(5)));
    if (!receipt) return assemble_failure_with_code(receipt.error());
    return receipt_json_bytes(*receipt);
}

// Arguments are the body at 0, a u32 at 1, the roster at 2 and the approver record at 3. The
// record is read before the roster, so when both are bad the record's error is the one raised.
Outcome<Ref> quorum_cosign_payload_entry(const Args& args) {
    auto body = read_body(args.bytes(0));
    if (!body) return std::unexpected(std::move(body.error()));
    auto record = read_record(args.bytes(3));
    if (!record) return std::unexpected(std::move(record.error()));
    auto roster = read_roster(args.bytes(2));
    if (!roster) return std::unexpected(std::move(roster.error()));
    // The base is built without the record; the record is combined with it only in
    // multi_approval_cosign_payload.
    auto base = protocol::build_quorum_base(std::move(*body), args.u32(1), std::move(*roster));
    if (!base) return fail(Exc::OzraError, "quorum_cosign_payload: " + std::string(protocol::display(base.error())));
    return to_bytes(protocol::multi_approval_cosign_payload(*base, *record));
}

}  // namespace ozra::py
