// The approval ticket's status, tagged inside its object by "state", and the approver
// record read from its tag buffer. The statuses are read where the queue reads them: as a
// member of a ticket line, so an error found in the buffer takes the line's position just
// after the status object.
#include <gtest/gtest.h>

#include <string>

#include "records/ticket_status.hpp"
#include "records_test_support.hpp"

namespace {

using namespace ozra::records;

// The shape of a queue line, cut down to what matters here.
struct Line {
    std::string action_hash;
    TicketStatus status;
    friend bool operator==(const Line&, const Line&) = default;
};

}  // namespace

template <>
inline constexpr auto ozra::json::schema<Line> =
    ozra::json::record<Line>("Line", ozra::json::required("action_hash", &Line::action_hash),
                             ozra::json::required("status", &Line::status));

namespace {

using records_test::Failure;
using records_test::RoundTrip;

std::string line(const std::string& status) { return R"({"action_hash":"h","status":)" + status + "}"; }

const std::string kRecord = R"({"decision":"approved","approver_identity":"a","reason":"r","decided_at":"t"})";
const std::string kResolved = R"({"state":"resolved","decision":)" + kRecord + "}";

RECORDS_TABLES(TicketStatus, Line)

INSTANTIATE_TEST_SUITE_P(
    Records, TicketStatusRoundTrip,
    ::testing::Values(
        RoundTrip{"Pending", line(R"({"state":"pending"})"), line(R"({"state":"pending"})")},
        RoundTrip{"PendingIgnoresOthers", line(R"({"decision":"junk","state":"pending","state2":[1]})"),
                  line(R"({"state":"pending"})")},
        RoundTrip{"Resolved", line(kResolved), line(kResolved)},
        RoundTrip{"TagAfterDecision", line(R"({"decision":)" + kRecord + R"(,"note":{"x":1},"state":"resolved"})"),
                  line(kResolved)},
        // From a tag buffer an enumeration's object form also takes {} as its unit value.
        RoundTrip{"DecisionEmptyMapUnit",
                  line(R"({"state":"resolved","decision":{"decision":{"approved":{}},"approver_identity":"a","reason":"r","decided_at":"t"}})"),
                  line(kResolved)},
        RoundTrip{"DecisionNullUnit",
                  line(R"({"state":"resolved","decision":{"decision":{"approved":null},"approver_identity":"a","reason":"r","decided_at":"t"}})"),
                  line(kResolved)},
        RoundTrip{"RecordArrayForm", line(R"({"state":"resolved","decision":["rejected","a","","t",7]})"),
                  line(R"({"state":"resolved","decision":{"decision":"rejected","approver_identity":"a","reason":"","decided_at":"t","sla_minutes":7}})")},
        RoundTrip{"LineArrayForm", R"(["h",{"state":"pending"}])", line(R"({"state":"pending"})")}),
    records_test::case_name);

// An error found in the tag buffer has no place of its own: it takes the line's, which
// stands after the status object and the line's closing brace (the last column here).
INSTANTIATE_TEST_SUITE_P(
    Records, TicketStatusFailure,
    ::testing::Values(
        Failure{"NoState", line(R"({"decision":"x"})"), "missing field `state` at line 1 column 45"},
        Failure{"StateTwice", line(R"({"state":"pending","state":"pending"})"), "duplicate field `state` at line 1 column 66"},
        Failure{"StateCapital", line(R"({"state":"Pending"})"),
                "unknown variant `Pending`, expected `pending` or `resolved` at line 1 column 48"},
        Failure{"StateNumber", line(R"({"state":1})"), "invalid type: integer `1`, expected variant identifier at line 1 column 40"},
        Failure{"StateObject", line(R"({"state":{"pending":null}})"),
                "invalid type: map, expected variant identifier at line 1 column 55"},
        Failure{"ResolvedNoDecision", line(R"({"state":"resolved"})"), "missing field `decision` at line 1 column 49"},
        Failure{"StatusNull", line("null"), "invalid type: null, expected internally tagged enum TicketStatus at line 1 column 32"},
        Failure{"StatusArray", line(R"(["pending"])"),
                "invalid type: sequence, expected internally tagged enum TicketStatus at line 1 column 28"},
        Failure{"RecordSixElements", line(R"({"state":"resolved","decision":["approved","a","r","t",1,2]})"),
                "invalid length 6, expected 5 elements in sequence at line 1 column 89"},
        Failure{"RecordTwoElements", line(R"({"state":"resolved","decision":["approved","a"]})"),
                "invalid length 2, expected struct ApproverRecord with 5 elements at line 1 column 77"},
        Failure{"RecordKeyTwice",
                line(R"({"state":"resolved","decision":{"decision":"approved","reason":"a","reason":"b"}})"),
                "duplicate field `reason` at line 1 column 110"},
        Failure{"DecisionNull",
                line(R"({"state":"resolved","decision":{"decision":null,"approver_identity":"a","reason":"r","decided_at":"t"}})"),
                "invalid type: null, expected string or map at line 1 column 132"},
        Failure{"DecisionTwoKeys",
                line(R"({"state":"resolved","decision":{"decision":{"approved":null,"rejected":null},"approver_identity":"a","reason":"r","decided_at":"t"}})"),
                "invalid value: map, expected map with a single key at line 1 column 161"},
        Failure{"DecisionUnitNotEmpty",
                line(R"({"state":"resolved","decision":{"decision":{"approved":[]},"approver_identity":"a","reason":"r","decided_at":"t"}})"),
                "invalid type: sequence, expected unit at line 1 column 143"},
        Failure{"DecisionUnknown",
                line(R"({"state":"resolved","decision":{"decision":"Approved","approver_identity":"a","reason":"r","decided_at":"t"}})"),
                "unknown variant `Approved`, expected one of `approved`, `rejected`, `escalated` at line 1 column 138"},
        Failure{"SlaTooBig",
                line(R"({"state":"resolved","decision":["approved","a","r","t",4294967296]})"),
                "invalid value: integer `4294967296`, expected u32 at line 1 column 96"},
        // The whole tagged object is kept, so what a direct read would skip counts here.
        Failure{"DeepIgnoredMember", line(R"({"state":"pending","x":)" + std::string(200, '[') + std::string(200, ']') + "}"),
                "recursion limit exceeded at line 1 column 177"},
        Failure{"NotUtf8InIgnoredMember", line("{\"state\":\"pending\",\"x\":\"\xff\"}"),
                "invalid unicode code point at line 1 column 54"},
        // The error found while collecting the object is a syntax error with its own place.
        Failure{"Truncated", R"({"action_hash":"h","status":{"state":"pending")", "EOF while parsing an object at line 1 column 46"}),
    records_test::case_name);

TEST(RecordsTicketStatus, WritesTagFirstCompactAndPretty) {
    TicketStatus resolved{TicketStatus::Resolved{ApproverRecord{ApproverDecision::Escalated, "k", "why", "t", 15u}}};
    EXPECT_EQ(ozra::json::to_json(resolved),
              R"({"state":"resolved","decision":{"decision":"escalated","approver_identity":"k","reason":"why","decided_at":"t","sla_minutes":15}})");
    EXPECT_EQ(records_test::pretty(resolved),
              "{\n"
              "  \"state\": \"resolved\",\n"
              "  \"decision\": {\n"
              "    \"decision\": \"escalated\",\n"
              "    \"approver_identity\": \"k\",\n"
              "    \"reason\": \"why\",\n"
              "    \"decided_at\": \"t\",\n"
              "    \"sla_minutes\": 15\n"
              "  }\n"
              "}");
    EXPECT_EQ(ozra::json::to_json(TicketStatus{}), R"({"state":"pending"})");
    EXPECT_EQ(ozra::json::to_json_text(ozra::json::to_value(resolved)), ozra::json::to_json(resolved));
}

// A status inside a document that was read whole first (not how the queue reads it, but a
// status must read the same way there): repeats were merged before the tag was looked for.
TEST(RecordsTicketStatus, FromBufferedValue) {
    auto value = ozra::json::parse_text(R"({"state":"pending","state":"resolved","decision":)" + kRecord + "}");
    ASSERT_TRUE(value.has_value());
    auto status = ozra::json::from_value<TicketStatus>(*value);
    ASSERT_TRUE(status.has_value()) << status.error().text();
    EXPECT_TRUE(std::holds_alternative<TicketStatus::Resolved>(status->value));
}

}  // namespace
