#pragma once
// The terms under which a suspended action waits for a human: a free-text service level,
// a hard deadline, what the sweep does when it passes, the approvers, an escalation step.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace ozra::records {

enum class OnTimeout : std::uint8_t { Deny, Escalate, AutoApprove };

struct Escalation {
    std::string after;            // never interpreted
    std::vector<std::string> to;  // never interpreted

    friend bool operator==(const Escalation&, const Escalation&) = default;
};

struct ApprovalTerms {
    std::string sla;
    std::string expires_at;  // YYYY-MM-DDTHH:MM:SSZ when this system wrote it; not checked
    OnTimeout on_timeout = OnTimeout::Deny;
    std::vector<std::string> approver_pubkeys;
    std::optional<Escalation> escalation;

    friend bool operator==(const ApprovalTerms&, const ApprovalTerms&) = default;
};

// The caller's word for the timeout behaviour: exactly "escalate" or "auto_approve" name
// those; every other text, letter-case variants and the empty text included, denies.
// Failing closed keeps a typo from turning into an unattended approval.
OnTimeout on_timeout_from_word(std::string_view word) noexcept;

// Whether the sweep's time text has reached the deadline. Both are compared as byte
// strings (unsigned bytes, then length, shorter first) without parsing, so they must be
// written in the same fixed form; equal texts count as reached.
bool deadline_reached(std::string_view now, std::string_view expires_at) noexcept;

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto enumeration<records::OnTimeout> =
    enum_names("OnTimeout", name("deny"), name("escalate"), name("auto_approve"));

template <>
inline constexpr auto schema<records::Escalation> = record<records::Escalation>(
    "Escalation", required("after", &records::Escalation::after), required("to", &records::Escalation::to));

template <>
inline constexpr auto schema<records::ApprovalTerms> =
    record<records::ApprovalTerms>("ApprovalTerms", required("sla", &records::ApprovalTerms::sla),
                                   required("expires_at", &records::ApprovalTerms::expires_at),
                                   required("on_timeout", &records::ApprovalTerms::on_timeout),
                                   required("approver_pubkeys", &records::ApprovalTerms::approver_pubkeys),
                                   optional("escalation", &records::ApprovalTerms::escalation));

}  // namespace ozra::json
