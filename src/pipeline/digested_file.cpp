#include "pipeline/digested_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "crypto/blake3_digest.hpp"
#include "platform/fault_points.hpp"

namespace ozra::pipeline {
namespace {

// The digest's 64 digits with the quotation mark and the brace that close the file.
constexpr std::size_t kDigits = 64;
constexpr std::string_view kEnd = "\"}";

// BLAKE3 (hex) of the tag and the text with the digest's digits left out, given as the
// text before them and the text after them.
std::string digest_of(std::string_view tag, std::string_view before, std::string_view after) {
    crypto::Blake3 hash;
    hash.update(tag).update(before).update(after);
    return crypto::to_hex(hash.finalize());
}

}  // namespace

std::optional<std::string> read_digested(const platform::Folder& folder, const std::string& name,
                                         std::string_view tag, std::uint64_t limit) {
    // Only a regular file is read: a FIFO planted here must not block, a device not stream.
    auto file = platform::open_regular_file_at(folder, name, O_RDONLY);
    if (!file || file->size > limit || file->links != 1) return std::nullopt;
    platform::fault::seam("digested-file-sized", name);
    // As long as it was when its size was checked, and no longer: one that grew meanwhile is
    // not read on to its end.
    auto bytes = platform::read_exactly(file->file.get(), 0, file->size);
    if (!bytes || !*bytes || !digest_holds(tag, **bytes)) return std::nullopt;
    return std::move(**bytes);
}

std::string with_digest(std::string_view tag, std::string text) {
    // The record's JSON ends with "digest":""}.
    text.insert(text.size() - kEnd.size(), digest_of(tag, text.substr(0, text.size() - kEnd.size()), kEnd));
    return text;
}

bool digest_holds(std::string_view tag, std::string_view text) {
    if (text.size() < kDigits + kEnd.size() || !text.ends_with(kEnd)) return false;
    const std::size_t digits = text.size() - kEnd.size() - kDigits;
    return digest_of(tag, text.substr(0, digits), kEnd) == text.substr(digits, kDigits);
}

void store_digested(const platform::Folder& folder, const std::string& name, std::string_view tag,
                    std::string text) {
    text = with_digest(tag, std::move(text));
    const std::string temp = name + ".tmp." + std::to_string(::getpid());
    auto file = platform::create_fresh_at(folder, temp);
    if (!file || !platform::write_all(file->get(), text) || !platform::rename_at(folder, temp, name))
        (void)platform::remove_at(folder, temp);
}

}  // namespace ozra::pipeline
