#pragma once
// The session cursor, "<key hex>.json": where a session's chain stands (the last chained
// seq and its link hash) and, between staging and clearing a commit, the receipt whose
// chain line is not yet confirmed.
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::pipeline {

struct CursorState {
    std::string session_id;
    std::optional<std::uint64_t> last_seq;
    std::optional<std::string> last_hash;
    std::optional<records::ActionReceipt> pending_push;

    friend bool operator==(const CursorState&, const CursorState&) = default;
};

// The cursor file's bytes: indented by two spaces, no newline after the closing brace.
std::string write_cursor_text(const CursorState& state);

}  // namespace ozra::pipeline

namespace ozra::json {

template <>
inline constexpr auto schema<pipeline::CursorState> =
    record<pipeline::CursorState>("CursorState", required("session_id", &pipeline::CursorState::session_id),
                                  optional("last_seq", &pipeline::CursorState::last_seq),
                                  optional("last_hash", &pipeline::CursorState::last_hash),
                                  optional("pending_push", &pipeline::CursorState::pending_push));

}  // namespace ozra::json
