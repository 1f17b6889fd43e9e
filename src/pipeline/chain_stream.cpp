#include "pipeline/chain_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "pipeline/chain_file.hpp"
#include "platform/file_handle.hpp"

namespace ozra::pipeline {
namespace {

// The first read asks for this much; a longer line doubles the buffer as often as it needs.
constexpr std::size_t kChunk = std::size_t{1} << 18;

std::string read_failed(const platform::OsError& error) { return "read chain file: " + error.display(); }

}  // namespace

std::expected<void, std::string> visit_session_chain(const std::string& chains_dir, std::string_view session_id,
                                                     const std::function<void(records::ActionReceipt&&)>& take) {
    auto opened = open_chain_file(chains_dir, session_id);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!*opened) return {};
    return visit_chain_file(**opened, take);
}

platform::OsResult<std::uint64_t> read_chain_file_lines(int fd, std::optional<std::uint64_t> end, std::size_t longest,
                                                        const ChainLineTaker& take, const ChainBytesTaker& raw) {
    const auto hand_over = [&](const std::string& buffer, std::size_t from, std::size_t to) {
        if (raw && to > from) raw(std::string_view(buffer).substr(from, to - from));
    };
    std::uint64_t offset = 0;  // read so far; the buffer's `filled` bytes end there
    // A short file is read into a buffer of its size.
    std::string buffer(end ? static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, *end + 1)) : kChunk, '\0');
    std::size_t begin = 0;   // the current line starts here
    std::size_t filled = 0;  // bytes read so far end here
    std::size_t scan = 0;    // no "\n" in [begin, scan)
    bool too_long = false;   // within a line longer than `longest`, its bytes dropped as they come
    bool at_end = false;
    const std::size_t room = longest < SIZE_MAX - kChunk ? std::max(longest, kChunk) + 1 : SIZE_MAX;
    for (;;) {
        const char* feed = static_cast<const char*>(std::memchr(buffer.data() + scan, '\n', filled - scan));
        if (feed != nullptr) {
            std::size_t stop = static_cast<std::size_t>(feed - buffer.data());
            const std::size_t next = stop + 1;
            if (!too_long && stop > begin && buffer[stop - 1] == '\r') --stop;
            const std::uint64_t past = offset - filled + next;
            hand_over(buffer, begin, next);
            if (too_long || stop - begin > longest) {
                take(std::nullopt, true, past);
            } else {
                take(std::string_view(buffer).substr(begin, stop - begin), true, past);
            }
            too_long = false;
            begin = scan = next;
            continue;
        }
        if (filled - begin > longest) too_long = true;
        if (too_long) {
            hand_over(buffer, begin, filled);
            begin = filled;
        }
        if (at_end) {
            hand_over(buffer, begin, filled);
            if (too_long) {
                take(std::nullopt, false, offset);
            } else if (begin < filled) {
                take(std::string_view(buffer).substr(begin, filled - begin), false, offset);
            }
            return offset;
        }
        if (begin > 0) {
            std::memmove(buffer.data(), buffer.data() + begin, filled - begin);
            filled -= begin;
            begin = 0;
        }
        scan = filled;
        // Room for one byte past `longest`, which tells a line too long.
        if (filled == buffer.size()) buffer.resize(std::min(buffer.size() * 2, room));
        std::size_t want = buffer.size() - filled;
        if (end) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *end - offset));
        auto got = want == 0 ? platform::OsResult<std::size_t>(0)
                             : platform::read_at(fd, offset, std::span(buffer).subspan(filled, want));
        if (!got) return std::unexpected(got.error());
        offset += *got;
        if (*got == 0) at_end = true;
        filled += *got;
    }
}

std::expected<void, std::string> visit_chain_file(const platform::FileHandle& file,
                                                  const std::function<void(records::ActionReceipt&&)>& take) {
    if (auto length = platform::file_length(file.get()); !length) return std::unexpected(read_failed(length.error()));

    // A failed read outranks a bad line wherever it comes, as it does when the whole file is
    // read first: after a bad line the rest is still read, only no longer parsed.
    std::optional<std::string> bad_line;
    auto read = read_chain_file_lines(
        file.get(), std::nullopt, SIZE_MAX, [&](std::optional<std::string_view> line, bool ended, std::uint64_t) {
            if (bad_line) return;
            auto receipt = read_chain_line(*line);
            if (receipt && *receipt) {
                take(std::move(**receipt));
            } else if (!receipt && ended) {
                bad_line = std::move(receipt.error());
            }
            // The last piece counts without a "\n" (its "\r" stays) when it reads as a
            // receipt; one that does not is what an append that died part-way left, never a
            // link.
        });
    if (!read) return std::unexpected(read_failed(read.error()));
    if (bad_line) return std::unexpected(std::move(*bad_line));
    return {};
}

std::expected<std::optional<records::ActionReceipt>, std::string> read_last_chain_receipt(
    const std::string& chains_dir, std::string_view session_id) {
    std::optional<records::ActionReceipt> last;
    auto read = visit_session_chain(chains_dir, session_id,
                                    [&](records::ActionReceipt&& receipt) { last = std::move(receipt); });
    if (!read) return std::unexpected(std::move(read.error()));
    return last;
}

}  // namespace ozra::pipeline
