#pragma once
// A parsed TOML document as plain values: every table keeps its keys in document order,
// and every value and key remembers where it was written, so that the typed reader can
// point at the offending text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ozra::toml {

// A place in the source: line and column both counted from 1, the column in characters.
// Line 0 means "not known".
struct Location {
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    friend bool operator==(const Location&, const Location&) = default;
    friend auto operator<=>(const Location&, const Location&) = default;
};

// The text a value or key was written as: from `begin` up to (not including) `end`.
struct Span {
    Location begin;
    Location end;

    bool known() const { return begin.line != 0; }
    friend bool operator==(const Span&, const Span&) = default;
};

// The four date-time forms of TOML; which parts are present follows from the kind.
struct DateTime {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint32_t nanosecond = 0;
    std::int16_t offset_minutes = 0;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

enum class NodeKind : std::uint8_t {
    String,
    Integer,
    Float,
    Boolean,
    OffsetDateTime,
    LocalDateTime,
    LocalDate,
    LocalTime,
    Array,
    Table,
};

struct Member;

class Node {
public:
    NodeKind kind = NodeKind::Table;
    Span span;

    std::string text;             // String
    std::int64_t integer = 0;     // Integer
    double number = 0;            // Float
    bool boolean = false;         // Boolean
    DateTime date_time;           // the four date-time kinds
    std::vector<Node> items;      // Array
    std::vector<Member> members;  // Table, in document order

    bool is_table() const { return kind == NodeKind::Table; }
    bool is_array() const { return kind == NodeKind::Array; }
    bool is_date_time() const {
        return kind == NodeKind::OffsetDateTime || kind == NodeKind::LocalDateTime || kind == NodeKind::LocalDate ||
               kind == NodeKind::LocalTime;
    }

    // The value under `key` in a table, or nullptr.
    const Node* find(std::string_view key) const;

    friend bool operator==(const Node&, const Node&);
};

struct Member {
    std::string key;
    Span key_span;
    Node value;

    friend bool operator==(const Member&, const Member&) = default;
};

// A date-time as RFC 3339 text: the date, "T", the time with its fraction when it has one,
// the offset as "Z" or a signed hours:minutes; each part only when the kind has it.
std::string date_time_text(const Node& node);

// How messages name a value found where something else was wanted, in the words of the
// JSON record layer: "string \"x\"", "integer `5`", "floating point `1.5`",
// "boolean `true`", "sequence", "map", and "datetime" for the date-time kinds.
std::string describe(const Node& node);

}  // namespace ozra::toml
