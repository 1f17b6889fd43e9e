#include "pipeline/chain_stream.hpp"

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

std::expected<void, std::string> visit_chain_file(const platform::FileHandle& file,
                                                  const std::function<void(records::ActionReceipt&&)>& take) {
    if (auto length = platform::file_length(file.get()); !length) return std::unexpected(read_failed(length.error()));

    // A failed read outranks a bad line wherever it comes, as it does when the whole file is
    // read first: after a bad line the rest is still read, only no longer parsed.
    std::optional<std::string> bad_line;
    std::uint64_t offset = 0;  // read so far
    std::string buffer(kChunk, '\0');
    std::size_t begin = 0;  // the current line starts here
    std::size_t end = 0;    // bytes read so far end here
    std::size_t scan = 0;   // no "\n" in [begin, scan)
    bool at_eof = false;
    const auto take_line = [&](std::string_view line) {
        auto receipt = read_chain_line(line);
        if (!receipt) bad_line = std::move(receipt.error());
        else if (*receipt) take(std::move(**receipt));
    };
    for (;;) {
        const char* feed = bad_line ? nullptr
                                    : static_cast<const char*>(std::memchr(buffer.data() + scan, '\n', end - scan));
        if (feed != nullptr) {
            std::size_t stop = static_cast<std::size_t>(feed - buffer.data());
            const std::size_t next = stop + 1;
            if (stop > begin && buffer[stop - 1] == '\r') --stop;
            take_line(std::string_view(buffer).substr(begin, stop - begin));
            begin = scan = next;
            continue;
        }
        if (at_eof) {
            // The last piece counts without a "\n" (its "\r" stays) when it reads as a receipt;
            // one that does not is what an append that died part-way left, never a link.
            if (!bad_line && begin < end) {
                auto receipt = read_chain_line(std::string_view(buffer).substr(begin, end - begin));
                if (receipt && *receipt) take(std::move(**receipt));
            }
            break;
        }
        if (bad_line) {
            begin = scan = end = 0;
        } else if (begin > 0) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        scan = end;
        if (end == buffer.size()) buffer.resize(buffer.size() * 2);
        auto got = platform::read_at(file.get(), offset, std::span(buffer).subspan(end));
        if (!got) return std::unexpected(read_failed(got.error()));
        offset += *got;
        if (*got == 0) at_eof = true;
        end += *got;
    }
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
