#pragma once
// A deterministic POSIX ustar archive of a folder: entries sorted by path, owners, times
// and modes fixed, no directory entries, no record padding after the end marker. The same
// content gives the same bytes on any machine, whoever owns the files and whenever they
// were written.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/bundle_error.hpp"

namespace ozra::evidence {

inline constexpr std::size_t kUstarBlock = 512;

// Appends the path (`dir` + "/" + the names below it) of every regular file below `dir`,
// at any depth, symbolic links followed. Entries whose status cannot be read (a dangling
// link) and entries that are neither files nor folders are skipped; a folder that is
// already being walked (a link loop) is not entered again.
std::expected<void, BundleError> collect_bundle_files(const std::string& dir, std::vector<std::string>& paths);

// Path order: component by component ("/"-separated), each pair compared as bytes, a
// proper prefix first. "attachments/x" < "attachments.ots"; "Z" < "a".
bool path_order_less(std::string_view a, std::string_view b);

// The header block of one regular file. A name longer than 100 bytes is cut to 100 bytes.
// `size` must be below 8 GiB (the 11 octal digits of the size field).
std::array<std::uint8_t, kUstarBlock> ustar_header(std::string_view name, std::uint64_t size, bool executable);

// The whole archive of the regular files below `bundle_dir`, built in memory.
std::expected<std::string, BundleError> build_ustar_archive(const std::string& bundle_dir);

// build_ustar_archive, written to `archive_path` (created or replaced).
std::expected<void, BundleError> write_ustar_archive(const std::string& bundle_dir, const std::string& archive_path);

}  // namespace ozra::evidence
