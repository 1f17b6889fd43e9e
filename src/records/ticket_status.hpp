#pragma once
// The status of an approval ticket, tagged inside its own object by the member "state":
// {"state":"pending"}, or {"state":"resolved","decision":{...}} with the approver's record.
// The tag may stand anywhere among the members, so the object is first collected whole
// into a tag buffer (repeats kept) and the variant read from that; an error found there
// takes the position where the enclosing direct read stands, just after the object.
#include <variant>

#include "json/record.hpp"
#include "records/approver_record.hpp"

namespace ozra::records {

struct TicketStatus {
    struct Pending {
        friend bool operator==(const Pending&, const Pending&) = default;
    };
    struct Resolved {
        ApproverRecord decision;
        friend bool operator==(const Resolved&, const Resolved&) = default;
    };
    std::variant<Pending, Resolved> value;

    friend bool operator==(const TicketStatus&, const TicketStatus&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto schema<records::TicketStatus::Resolved> = record<records::TicketStatus::Resolved>(
    "TicketStatus::Resolved", required("decision", &records::TicketStatus::Resolved::decision));

// The layer reads records and externally tagged enumerations; an enumeration tagged by a
// member of its own object needs this one hook.
template <>
struct codec<records::TicketStatus> {
    static Status read(Reader& r, records::TicketStatus& out);
    static Status read(const Value& v, records::TicketStatus& out, Source from);
    static void write(Writer& w, const records::TicketStatus& value);
    static Value to_value(const records::TicketStatus& value);
};

}  // namespace ozra::json
