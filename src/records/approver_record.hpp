#pragma once
// One approver's decision on an action that waited for a human. Two records are equal
// when all five fields are; a missing SLA equals only a missing SLA. `decided_at` and
// `sla_minutes` are carried as given: nothing interprets them.
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace ozra::records {

enum class ApproverDecision : std::uint8_t { Approved, Rejected, Escalated };

struct ApproverRecord {
    ApproverDecision decision = ApproverDecision::Approved;
    std::string approver_identity;
    std::string reason;  // may be empty
    std::string decided_at;
    std::optional<std::uint32_t> sla_minutes;

    friend bool operator==(const ApproverRecord&, const ApproverRecord&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto enumeration<records::ApproverDecision> =
    enum_names("ApproverDecision", name("approved"), name("rejected"), name("escalated"));

template <>
inline constexpr auto schema<records::ApproverRecord> = record<records::ApproverRecord>(
    "ApproverRecord", required("decision", &records::ApproverRecord::decision),
    required("approver_identity", &records::ApproverRecord::approver_identity),
    required("reason", &records::ApproverRecord::reason),
    required("decided_at", &records::ApproverRecord::decided_at),
    optional("sla_minutes", &records::ApproverRecord::sla_minutes));

}  // namespace ozra::json
