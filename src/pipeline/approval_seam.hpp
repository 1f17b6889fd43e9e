#pragma once
// The approval-queue seam: what the pipeline asks about an action that needs a human,
// and the three answers. A queue that cannot tell (its file unreadable or unwritable)
// says so with an error instead of answering pending for a ticket it never recorded.
#include <expected>
#include <string>
#include <variant>

#include "records/approver_record.hpp"

namespace ozra::pipeline {

struct ApprovalRequest {
    std::string action_hash;
    std::string workflow;
    std::string account;
    std::string rule_id;
};

struct ApprovalAnswer {
    struct Approved {
        records::ApproverRecord record;
        friend bool operator==(const Approved&, const Approved&) = default;
    };
    struct Rejected {
        std::string reason;
        friend bool operator==(const Rejected&, const Rejected&) = default;
    };
    struct Pending {
        friend bool operator==(const Pending&, const Pending&) = default;
    };
    std::variant<Approved, Rejected, Pending> value;

    friend bool operator==(const ApprovalAnswer&, const ApprovalAnswer&) = default;
};

struct ApprovalQueueError {
    std::string text;
};

class ApprovalQueue {
public:
    virtual ~ApprovalQueue() = default;
    virtual std::expected<ApprovalAnswer, ApprovalQueueError> check_or_enqueue(const ApprovalRequest& request) = 0;
};

}  // namespace ozra::pipeline
