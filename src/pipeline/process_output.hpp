#pragma once
// What `process` returns: one outcome as compact JSON, tagged by "status" (always the
// first member). Absent members are left out, never written as null.
//
//   {"status":"allowed","receipt":{...},"commitment":{...},"sidecar":{"reveals":[...]}}
//   {"status":"blocked","rule_id":"...","reason":"..."}
//   {"status":"suspended","ticket":{...},"receipt":{...},"commitment":{...},"sidecar":{"reveals":[...]}}
#include <optional>
#include <string>
#include <variant>

#include "pipeline/approval_ticket.hpp"
#include "protocol/commitment.hpp"
#include "protocol/redaction.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::pipeline {

struct ProcessOutput {
    struct Allowed {
        records::ActionReceipt receipt;
        std::optional<protocol::SignedCommitment> commitment;
        std::optional<protocol::RevealSidecar> sidecar;  // written even with no reveals
    };
    struct Blocked {
        std::string rule_id;
        std::string reason;
    };
    struct Suspended {
        ApprovalTicket ticket;  // in the form of an approval-queue line, without its newline
        records::ActionReceipt receipt;
        std::optional<protocol::SignedCommitment> commitment;
        std::optional<protocol::RevealSidecar> sidecar;  // as under Allowed
    };
    std::variant<Allowed, Blocked, Suspended> value;
};

// Compact JSON, no line feed at the end. Cannot fail.
std::string write_process_outcome_json(const ProcessOutput& output);

}  // namespace ozra::pipeline
