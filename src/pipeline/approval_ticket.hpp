#pragma once
// One line of the approval queue: the waiting action (matched by its action hash), the
// rule that sent it to a human, when it was queued, and its status.
#include <string>

#include "json/record.hpp"
#include "records/ticket_status.hpp"

namespace ozra::pipeline {

struct ApprovalTicket {
    std::string action_hash;
    std::string workflow;
    std::string account;
    std::string rule_id;
    std::string enqueued_at;
    records::TicketStatus status;

    friend bool operator==(const ApprovalTicket&, const ApprovalTicket&) = default;
};

}  // namespace ozra::pipeline

namespace ozra::json {

template <>
inline constexpr auto schema<pipeline::ApprovalTicket> = record<pipeline::ApprovalTicket>(
    "ApprovalTicket", required("action_hash", &pipeline::ApprovalTicket::action_hash),
    required("workflow", &pipeline::ApprovalTicket::workflow), required("account", &pipeline::ApprovalTicket::account),
    required("rule_id", &pipeline::ApprovalTicket::rule_id),
    required("enqueued_at", &pipeline::ApprovalTicket::enqueued_at),
    required("status", &pipeline::ApprovalTicket::status));

}  // namespace ozra::json
