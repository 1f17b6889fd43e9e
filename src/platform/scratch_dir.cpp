#include "platform/scratch_dir.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/env.hpp"
#include "platform/path.hpp"
#include "platform/random.hpp"

namespace ozra::platform {
namespace {

// Sixteen characters of 5 random bits each: a name nobody guesses or collides with.
std::string random_suffix() {
    std::array<std::uint8_t, 16> bytes{};
    random_bytes(bytes);
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::string out;
    for (const std::uint8_t b : bytes) out += kAlphabet[b & 31];
    return out;
}

}  // namespace

std::string temporary_directory() {
    if (const auto value = env_view("TMPDIR")) return std::string(*value);
    return "/tmp";
}

OsResult<ScratchDir> ScratchDir::create(std::string_view prefix) {
    const std::string base = temporary_directory();
    if (base.find('\0') != std::string::npos) return std::unexpected(OsError::from_text("path contains a NUL byte"));
    // A clash of random names is all but impossible; a few tries cover it all the same.
    constexpr int kTries = 8;
    for (int attempt = 0;; ++attempt) {
        std::string path = join_path(base, std::string(prefix) + random_suffix());
        if (::mkdir(path.c_str(), 0700) == 0) return ScratchDir(std::move(path));
        const int err = errno;
        if (err != EEXIST || attempt + 1 == kTries) return std::unexpected(OsError::from_errno(err));
    }
}

ScratchDir::ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchDir::~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path_), ignored);
}

}  // namespace ozra::platform
