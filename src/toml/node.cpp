/*
 * Gives Node its lookup by key and its deep equality, and renders values as text for messages:
 * date-times as RFC 3339 text and any value in the JSON record layer's wording. Equality compares
 * kind and span first, then only the field that kind uses. Date-time text is built from
 * zero-padded parts.
 */
#include "toml/node.hpp"

#include <cstdio>
#include <cstdlib>

#include "json/describe.hpp"

namespace ozra::toml {

const Node* Node::find(std::string_view key) const {
    // A linear scan in document order that returns the first member whose key matches.
    for (const Member& m : members)
        if (m.key == key) return &m.value;
    return nullptr;
}

bool operator==(const Node& a, const Node& b) {
    // Spans take part, so the same value written at two places compares unequal.
    if (a.kind != b.kind || !(a.span == b.span)) return false;
    switch (a.kind) {
        case NodeKind::String: return a.text == b.text;
        case NodeKind::Integer: return a.integer == b.integer;
        case NodeKind::Float: return a.number == b.number;
        case NodeKind::Boolean: return a.boolean == b.boolean;
        case NodeKind::Array: return a.items == b.items;
        case NodeKind::Table: return a.members == b.members;
        // Reached by the four date-time kinds, which share one field.
        default: return a.date_time == b.date_time;
    }
}

namespace {

void append_digits(std::string& out, unsigned value, int width) {
    char buf[16];
    // "%0*u" pads to at least `width` digits but never cuts: width 2 and value 5 give "05", and
    // width 4 and year 12345 give "12345".
    int n = std::snprintf(buf, sizeof buf, "%0*u", width, value);
    out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string date_time_text(const Node& node) {
    const DateTime& d = node.date_time;
    const bool has_date = node.kind != NodeKind::LocalTime;
    const bool has_time = node.kind != NodeKind::LocalDate;
    std::string out;
    if (has_date) {
        append_digits(out, d.year, 4);
        out.push_back('-');
        append_digits(out, d.month, 2);
        out.push_back('-');
        append_digits(out, d.day, 2);
    }
    if (has_time) {
        if (has_date) out.push_back('T');
        append_digits(out, d.hour, 2);
        out.push_back(':');
        append_digits(out, d.minute, 2);
        out.push_back(':');
        append_digits(out, d.second, 2);
        if (d.nanosecond != 0) {
            std::string fraction;
            append_digits(fraction, d.nanosecond, 9);
            while (fraction.back() == '0') fraction.pop_back();
            out.push_back('.');
            out.append(fraction);
        }
    }
    if (node.kind == NodeKind::OffsetDateTime) {
        if (d.offset_minutes == 0) {
            out.push_back('Z');
        } else {
            out.push_back(d.offset_minutes < 0 ? '-' : '+');
            // For example, -330 gives '-', then magnitude 330 gives "05" and "30", so the result
            // is "-05:30".
            const unsigned magnitude = static_cast<unsigned>(std::abs(d.offset_minutes));
            append_digits(out, magnitude / 60, 2);
            out.push_back(':');
            append_digits(out, magnitude % 60, 2);
        }
    }
    return out;
}

std::string describe(const Node& node) {
    switch (node.kind) {
        case NodeKind::String: return json::describe_string(node.text);
        case NodeKind::Integer: return json::describe_signed(node.integer);
        case NodeKind::Float: return json::describe_float(node.number);
        case NodeKind::Boolean: return node.boolean ? "boolean `true`" : "boolean `false`";
        case NodeKind::Array: return "sequence";
        case NodeKind::Table: return "map";
        // The four date-time kinds all get this one word.
        default: return "datetime";
    }
}

}  // namespace ozra::toml
