#pragma once
// The fate of one action through the pipeline: allowed (signed and committed), suspended
// (signed, unchained, waiting in the approval queue) or blocked (nothing signed). A
// failure is a PipelineError beside these.
#include <string>
#include <variant>
#include <vector>

#include "pipeline/approval_ticket.hpp"
#include "protocol/commitment.hpp"
#include "protocol/redaction.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::pipeline {

struct AllowedOutcome {
    records::ActionReceipt receipt;
    protocol::SignedCommitment commitment;
    std::vector<protocol::RevealJson> reveals;  // empty unless commit-and-reveal replaced a field
};

struct SuspendedOutcome {
    ApprovalTicket ticket;
    records::ActionReceipt receipt;
    protocol::SignedCommitment commitment;
    std::vector<protocol::RevealJson> reveals;  // as for AllowedOutcome: they open the receipt's commitments
};

struct BlockedOutcome {
    std::string rule_id;
    std::string reason;
};

using PipelineOutcome = std::variant<AllowedOutcome, SuspendedOutcome, BlockedOutcome>;

}  // namespace ozra::pipeline
