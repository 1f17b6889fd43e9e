#include "pipeline/chain_file.hpp"

#include <fcntl.h>

#include <utility>

#include "pipeline/session_files.hpp"
#include "platform/fault_points.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"
#include "platform/path.hpp"
#include "platform/utf8.hpp"
#include "platform/white_space.hpp"

namespace ozra::pipeline {

std::string chain_file_path(std::string_view chains_dir, std::string_view session_id) {
    return platform::join_path(chains_dir, session_key_hex(session_id) + ".jsonl");
}

std::expected<std::optional<platform::FileHandle>, std::string> open_chain_file(const std::string& chains_dir,
                                                                                std::string_view session_id) {
    const std::string path = chain_file_path(chains_dir, session_id);
    const auto open_failed = [&](const platform::OsError& error) {
        return std::unexpected("open chain file " + platform::display_path(path) + ": " + error.display());
    };
    // A path the system cannot be given is an I/O failure, not an absent chain.
    if (auto name = platform::system_path(path); !name) return open_failed(name.error());
    if (!platform::stat_path(path)) return std::optional<platform::FileHandle>();
    auto file = platform::open_file(path, O_RDONLY);
    if (!file) return open_failed(file.error());
    return std::optional<platform::FileHandle>(std::move(*file));
}

std::expected<void, std::string> parse_chain_lines(std::string_view text,
                                                   const std::function<void(records::ActionReceipt&&)>& take) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        else if (end > start && text[end - 1] == '\r') --end;
        const std::string_view line = text.substr(start, end - start);
        start = next;
        if (!platform::is_valid_utf8(line)) return std::unexpected(std::string("read chain file: stream did not contain valid UTF-8"));
        const std::string_view trimmed = platform::trim_unicode_white_space(line);
        if (trimmed.empty()) continue;
        auto receipt = records::read_action_receipt_text(trimmed);
        if (!receipt) return std::unexpected("parse chain receipt: " + receipt.error().text());
        take(std::move(*receipt));
    }
    return {};
}

std::expected<std::vector<records::ActionReceipt>, std::string> read_session_chain(const std::string& chains_dir,
                                                                                   std::string_view session_id) {
    auto file = open_chain_file(chains_dir, session_id);
    if (!file) return std::unexpected(std::move(file.error()));
    std::vector<records::ActionReceipt> chain;
    if (!*file) return chain;
    auto bytes = platform::read_from((*file)->get(), 0);
    if (!bytes) return std::unexpected("read chain file: " + bytes.error().display());
    auto parsed = parse_chain_lines(*bytes, [&](records::ActionReceipt&& receipt) { chain.push_back(std::move(receipt)); });
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return chain;
}

std::expected<void, ChainLineError> append_chain_line(const std::string& chain_path, std::string_view line) {
    auto opened = platform::open_or_create(chain_path, O_WRONLY | O_APPEND, 0666);
    if (!opened) return std::unexpected(ChainLineError{true, opened.error()});
    if (auto written = platform::write_all(opened->file.get(), line); !written)
        return std::unexpected(ChainLineError{false, written.error()});
    platform::fault::crash_point("chain-line-written");
    if (auto synced = platform::sync_file(opened->file.get()); !synced)
        return std::unexpected(ChainLineError{false, synced.error()});
    if (opened->created) {
        if (auto synced = platform::sync_parent_directory(chain_path); !synced)
            return std::unexpected(ChainLineError{false, synced.error()});
    }
    platform::fault::crash_point("chain-line-synced");
    return {};
}

}  // namespace ozra::pipeline
