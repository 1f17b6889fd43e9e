#pragma once
// The accelerator files of the chains folder (a session's chain index, the project's
// operator keys): the compact JSON of one record whose last member is "digest", the BLAKE3
// (hex) of a tag of the file's own and a NUL byte followed by the file's bytes with the
// digest's 64 digits left out, so that a reader checks it on the bytes it read. Each is
// written beside its name and renamed over it, never synced: one lost or torn in a crash
// is simply not used, nor is one that does not read or whose digest does not hold.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/record.hpp"
#include "platform/file_handle.hpp"

namespace ozra::pipeline {

// The bytes of the regular file `name` in `folder` (one name, at most `limit` bytes, as
// many as it had when its size was looked up) when they end with a digest that holds under
// `tag` (which ends with its NUL byte); nullopt otherwise, whatever the reason.
std::optional<std::string> read_digested(const platform::Folder& folder, const std::string& name,
                                         std::string_view tag, std::uint64_t limit);

// `text`, a record's compact JSON with an empty digest at its end ("digest":""}), with the
// digest filled in.
std::string with_digest(std::string_view tag, std::string text);

// Whether `text` ends with a digest ("digest":"<64 digits>"}) that holds under `tag`.
bool digest_holds(std::string_view tag, std::string_view text);

// Replaces the file `name` in `folder` with `text`, the record's compact JSON with an empty
// digest at its end ("digest":""}), the digest filled in. The bytes go to a temporary file
// ("<name>.tmp.<pid>", created exclusively; whatever stood at that name is unlinked, never
// followed) renamed over the file. A failure leaves no temporary file and is not reported.
void store_digested(const platform::Folder& folder, const std::string& name, std::string_view tag,
                    std::string text);

// The record `T` (whose last member is `digest`) stored in the file, when it reads and
// its digest holds.
template <class T>
std::optional<T> load_digested_record(const platform::Folder& folder, const std::string& name, std::string_view tag,
                                      std::uint64_t limit) {
    auto bytes = read_digested(folder, name, tag, limit);
    if (!bytes) return std::nullopt;
    auto record = json::read_bytes<T>(*bytes);
    if (!record) return std::nullopt;
    return std::move(*record);
}

template <class T>
void store_digested_record(const platform::Folder& folder, const std::string& name, std::string_view tag, T record) {
    record.digest.clear();
    store_digested(folder, name, tag, json::to_json(record));
}

}  // namespace ozra::pipeline
