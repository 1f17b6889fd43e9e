/*
 * Reads and writes a ticket status tagged by its own "state" member. A direct read insists on an
 * object, collects it whole into a tag buffer and reads the variant from that buffer. The value
 * read finds the single tag and names its variant; for resolved, it reads the same object as the
 * resolved record. Writing puts the tag first and, for resolved, the decision after it.
 */
#include "records/ticket_status.hpp"

#include <cstdint>
#include <string_view>

namespace ozra::records {
namespace {

// The tag's values. Only a JSON string names one: the tag has no one-key object form.
enum class TicketState : std::uint8_t { Pending, Resolved };

constexpr std::string_view kTag = "state";
constexpr std::string_view kExpecting = "internally tagged enum TicketStatus";

}  // namespace
}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto enumeration<records::TicketState> = enum_names("TicketStatus", name("pending"), name("resolved"));

Status codec<records::TicketStatus>::read(Reader& r, records::TicketStatus& out) {
    const int c = r.peek_ws();
    if (c == kEnd) return std::unexpected(r.peek_error(msg::eof_value));
    // Anything but an object, including a bare string such as "pending", fails here before any
    // buffering.
    if (c != '{') return std::unexpected(r.invalid_type(records::kExpecting));
    auto buffer = read_tag_buffer(r);
    if (!buffer) return std::unexpected(buffer.error());
    return read(*buffer, out, Source::TagBuffer);
}

Status codec<records::TicketStatus>::read(const Value& v, records::TicketStatus& out, Source from) {
    if (!v.is_object()) return failure(invalid_type(describe(v), records::kExpecting));
    const Value* tag = nullptr;
    for (const Member& m : v.as_object()) {
        if (m.key != records::kTag) continue;
        // A second "state" member is refused rather than letting either one win.
        if (tag) return failure(duplicate_field(records::kTag));
        tag = &m.value;
    }
    if (!tag) return failure(missing_field(records::kTag));
    if (!tag->is_string()) return failure(invalid_type(describe(*tag), "variant identifier"));
    auto state = from_wire_name<records::TicketState>(tag->as_string());
    // A tag string naming neither variant fails with the enumeration's error.
    if (!state) return std::unexpected(state.error());
    if (*state == records::TicketState::Pending) {
        out.value = records::TicketStatus::Pending{};
        return {};
    }
    // The other members, the tag among them, are the resolved variant's fields; keys it
    // does not name are skipped like any record's.
    auto& resolved = out.value.emplace<records::TicketStatus::Resolved>();
    return codec<records::TicketStatus::Resolved>::read(v, resolved, from);
}

void codec<records::TicketStatus>::write(Writer& w, const records::TicketStatus& value) {
    w.begin_object();
    w.key(records::kTag);
    // Any status that is not resolved is written as pending, the variant's only other alternative.
    if (const auto* resolved = std::get_if<records::TicketStatus::Resolved>(&value.value)) {
        w.string(wire_name(records::TicketState::Resolved));
        write_member(w, "decision", resolved->decision);
    } else {
        w.string(wire_name(records::TicketState::Pending));
    }
    w.end_object();
}

// Builds the same members as write does, as a value instead of text.
Value codec<records::TicketStatus>::to_value(const records::TicketStatus& value) {
    Object o;
    if (const auto* resolved = std::get_if<records::TicketStatus::Resolved>(&value.value)) {
        o.insert(std::string(records::kTag), Value(wire_name(records::TicketState::Resolved)));
        insert_member(o, "decision", resolved->decision);
    } else {
        o.insert(std::string(records::kTag), Value(wire_name(records::TicketState::Pending)));
    }
    return Value(std::move(o));
}

}  // namespace ozra::json
