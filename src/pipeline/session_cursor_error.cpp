/*
 * Builds the four kinds of session-file failure and turns each into one message line. The io and
 * lock factories keep the OS error's display text as the detail, corrupt keeps the caller's text,
 * and pending keeps none; text() names the path as display_path shows it.
 */
#include "pipeline/session_cursor_error.hpp"

#include <utility>

#include "platform/path.hpp"

namespace ozra::pipeline {

SessionCursorError SessionCursorError::io(std::string path, const platform::OsError& error) {
    return {Kind::CursorIo, std::move(path), error.display()};
}

SessionCursorError SessionCursorError::corrupt(std::string path, std::string detail) {
    return {Kind::Corrupt, std::move(path), std::move(detail)};
}

SessionCursorError SessionCursorError::pending(std::string path) { return {Kind::PendingExists, std::move(path), {}}; }

SessionCursorError SessionCursorError::lock(std::string path, const platform::OsError& error) {
    return {Kind::Lock, std::move(path), error.display()};
}

std::string SessionCursorError::text() const {
    const std::string shown = platform::display_path(path);
    switch (kind) {
        case Kind::CursorIo:
            return "session cursor I/O failed at " + shown + ": " + detail;
        case Kind::Corrupt:
            return "session cursor is corrupt at " + shown + ": " + detail;
        case Kind::PendingExists:
            return "an uncommitted pending_push already exists at " + shown + "; recover it first";
        // Lock leaves the switch so the return after it serves it, and that return also serves any
        // value outside the four enumerators.
        case Kind::Lock:
            break;
    }
    return "session append lock failed at " + shown + ": " + detail;
}

}  // namespace ozra::pipeline
