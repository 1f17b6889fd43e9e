#pragma once
// The k-of-n quorum block of an action that needed several approvers. The reader takes
// any threshold and any lists; the quorum assembly is where 0 and an empty roster are
// refused. Both lists are always written, [] when empty.
#include <cstdint>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "records/approver_record.hpp"

namespace ozra::records {

struct MultiApproval {
    std::uint32_t threshold = 0;
    std::vector<std::string> roster;        // base64 public keys
    std::vector<ApproverRecord> approvers;  // empty in the content the operator signs

    friend bool operator==(const MultiApproval&, const MultiApproval&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto schema<records::MultiApproval> =
    record<records::MultiApproval>("MultiApproval", required("threshold", &records::MultiApproval::threshold),
                                   required("roster", &records::MultiApproval::roster),
                                   required("approvers", &records::MultiApproval::approvers));

}  // namespace ozra::json
