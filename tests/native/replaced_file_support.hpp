#pragma once
// A file replaced while a call runs, as a repair replaces it (written anew beside it and
// moved over it) or as the copy does that gives a file with a second name one name again:
// at a fault point's seam the call reaches between two of its system calls.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pipeline_test_support.hpp"
#include "platform/fault_points.hpp"

namespace replaced_file {

// What the file at the path is replaced by, given what it held; nullopt: it is removed.
using Replacing = std::function<std::optional<std::string>(const std::string& held)>;

inline Replacing copy() {
    return [](const std::string& held) { return held; };
}

// The `nth` time the seam is reached for `path`, the file there is replaced or removed. The
// file replaced stays at "<path>.old", to be looked at: the call holds it open already, and
// a second name changes nothing for it.
class Replacement {
public:
    Replacement(std::string_view seam, std::string path, int nth, Replacing replacing)
        : path_(std::move(path)), nth_(nth), replacing_(std::move(replacing)) {
        ozra::platform::fault::arm_seam(seam, [this](std::string_view at) {
            if (at != path_ || ++seen_ != nth_) return;
            std::filesystem::create_hard_link(path_, old_path());
            const std::optional<std::string> bytes = replacing_(pipeline_test::read_text(path_));
            if (bytes) {
                pipeline_test::write_text(path_ + ".new", *bytes);
                std::filesystem::rename(path_ + ".new", path_);
            } else {
                std::filesystem::remove(path_);
            }
        });
    }
    ~Replacement() { ozra::platform::fault::disarm(); }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    bool done() const { return seen_ >= nth_; }
    std::string old_path() const { return path_ + ".old"; }

private:
    std::string path_;
    int nth_;
    Replacing replacing_;
    int seen_ = 0;
};

}  // namespace replaced_file
