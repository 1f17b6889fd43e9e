#pragma once
// An operating-system failure as a value: the error number and the system's description.
// Displayed as "<description> (os error <n>)"; a failure the system did not number (a
// short write, a path the system cannot be given) shows its text alone.
#include <cerrno>
#include <string>

namespace ozra::platform {

struct OsError {
    int code = 0;  // errno value, 0 when the failure has no number
    std::string text;
    bool removed = false;  // the file was opened, then removed before it could be looked at

    static OsError from_errno(int code);
    static OsError from_text(std::string text) { return OsError{0, std::move(text)}; }
    // A file with no name left: what an open a moment later would have said.
    static OsError removed_after_open() {
        OsError error = from_errno(ENOENT);
        error.removed = true;
        return error;
    }

    bool not_found() const { return code == ENOENT; }
    bool already_exists() const { return code == EEXIST; }
    // An open for writing refused where reading may still be allowed: no write permission,
    // a read-only file system, or an operation not permitted.
    bool write_refused() const { return code == EACCES || code == EROFS || code == EPERM; }
    std::string display() const;
};

// The system's description of an error number ("No such file or directory").
std::string describe_errno(int code);

}  // namespace ozra::platform
