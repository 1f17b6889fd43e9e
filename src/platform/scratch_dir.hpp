#pragma once
// A private working directory under the temporary directory, removed with everything in it
// when its holder is dropped.
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace ozra::platform {

// The value of TMPDIR when set (a relative value stays relative to the current
// directory), else "/tmp".
std::string temporary_directory();

class ScratchDir {
public:
    // A new directory named `prefix` and random characters inside temporary_directory(),
    // created exclusively with mode 0700 (never a directory that existed before).
    static OsResult<ScratchDir> create(std::string_view prefix);

    ScratchDir(ScratchDir&& other) noexcept;
    ScratchDir& operator=(ScratchDir&&) = delete;
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // Removes the directory and its content; a failure to remove is ignored.
    ~ScratchDir();

    const std::string& path() const { return path_; }

private:
    explicit ScratchDir(std::string path) : path_(std::move(path)) {}
    std::string path_;  // empty once moved from
};

}  // namespace ozra::platform
