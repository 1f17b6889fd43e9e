#pragma once
// The failures of a session's files: the cursor's I/O, a cursor that does not read or
// belongs to another session, a staged commit nobody finished, and the session lock.
#include <cstdint>
#include <string>

#include "platform/os_error.hpp"

namespace ozra::pipeline {

struct SessionCursorError {
    enum class Kind : std::uint8_t { CursorIo, Corrupt, PendingExists, Lock };
    Kind kind = Kind::CursorIo;
    std::string path;
    std::string detail;  // the I/O error's text, or what is corrupt; empty for PendingExists

    static SessionCursorError io(std::string path, const platform::OsError& error);
    static SessionCursorError corrupt(std::string path, std::string detail);
    static SessionCursorError pending(std::string path);
    static SessionCursorError lock(std::string path, const platform::OsError& error);

    std::string text() const;
};

}  // namespace ozra::pipeline
