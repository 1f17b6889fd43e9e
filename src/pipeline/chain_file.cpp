#include "pipeline/chain_file.hpp"

#include <fcntl.h>
#include <span>
#include <utility>

#include "pipeline/session_files.hpp"
#include "platform/fault_points.hpp"
#include "platform/file_handle.hpp"
#include "platform/file_identity.hpp"
#include "platform/files.hpp"
#include "platform/path.hpp"
#include "platform/utf8.hpp"
#include "platform/white_space.hpp"
#include "protocol/content_hash.hpp"

namespace ozra::pipeline {

namespace {

std::unexpected<ChainLineError> not_ready(platform::OsError error) {
    return std::unexpected(ChainLineError{true, std::move(error)});
}

platform::OsError shrank() { return platform::OsError::from_text("the chain file shrank while it was read"); }

// The bytes after the file's last line feed (all of them when it has none), read backwards
// from its end in blocks; the last byte has been read already and is not a line feed.
platform::OsResult<std::string> unterminated_tail(int fd, std::uint64_t length) {
    constexpr std::uint64_t kBlock = 65536;
    std::string tail;
    std::uint64_t end = length;
    while (end > 0) {
        const std::uint64_t start = end > kBlock ? end - kBlock : 0;
        std::string block(static_cast<std::size_t>(end - start), '\0');
        auto got = platform::read_at(fd, start, block);
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got < block.size()) return std::unexpected(shrank());
        const std::size_t newline = block.rfind('\n');
        if (newline != std::string::npos) {
            block.erase(0, newline + 1);
            return block + tail;
        }
        tail = block + tail;
        end = start;
    }
    return tail;
}

// The link hash of a final piece that reads as a receipt, read as a chain line is.
std::optional<std::string> piece_link(std::string_view piece) {
    auto receipt = read_chain_line(piece);
    if (!receipt || !*receipt) return std::nullopt;
    return protocol::receipt_link_hash((*receipt)->content);
}

std::unexpected<std::string> open_failed(const std::string& path, const platform::OsError& error) {
    return std::unexpected("open chain file " + platform::display_path(path) + ": " + error.display());
}

// A writer's chain file that is no longer the one its session lock holds: put in its place
// (moved over it) or removed while the lock was held. What the writer read or would append
// there is in a file that another writer locks without waiting for this one.
platform::OsError not_the_locked_chain(const std::string& path) {
    return platform::OsError::from_text(platform::display_path(path) +
                                        " was replaced or removed while its session was locked");
}

// The session lock's own descriptor of the chain file, when the chain's name still leads to
// the file it holds (nullopt otherwise: the caller opens what stands there, another file):
// opening the locked file again and closing that descriptor would let a record lock go.
// Failure: the system's, looking the name up.
platform::OsResult<std::optional<platform::FileHandle>> lent_chain(const SessionFiles& files) {
    if (!files.locked_chain_file) return std::optional<platform::FileHandle>();
    auto same = platform::is_file_in_folder(files.locked_chain_file->get(), *files.folder, files.chain_name());
    if (!same) return std::unexpected(std::move(same.error()));
    if (!*same) return std::optional<platform::FileHandle>();
    return std::optional<platform::FileHandle>(platform::FileHandle::sharing(files.locked_chain_file));
}

// A writer is refused a chain file with a second name, as its append would be.
std::optional<platform::OsError> second_name(const std::string& path, std::uint64_t links) {
    if (links == 1) return std::nullopt;
    return platform::hard_linked_file(path, links);
}

// The chain file `name` in the chains folder held open, for reading; a writer's must be the
// file its session lock holds (`locked`, when the lock holds the chain).
std::expected<std::optional<platform::FileHandle>, std::string> open_chain_in(
    const platform::Folder& folder, const std::string& name, ChainUse use,
    const std::optional<platform::FileIdentity>& locked = std::nullopt) {
    const std::string path = folder.path_of(name);
    auto file = platform::open_regular_file_at(folder, name, O_RDONLY);
    if (!file) return open_failed(path, file.error());
    // A writer is refused when it reads, as its append would be.
    if (auto refused = use == ChainUse::Extend ? second_name(path, file->links) : std::nullopt)
        return open_failed(path, *refused);
    if (use == ChainUse::Extend && locked && file->identity != *locked)
        return open_failed(path, not_the_locked_chain(path));
    return std::optional<platform::FileHandle>(std::move(file->file));
}

}  // namespace

std::string chain_file_path(std::string_view chains_dir, std::string_view session_id) {
    return platform::join_path(chains_dir, session_key_hex(session_id) + ".jsonl");
}

std::expected<std::optional<platform::FileHandle>, std::string> open_chain_file(const std::string& chains_dir,
                                                                                std::string_view session_id) {
    const std::string path = chain_file_path(chains_dir, session_id);
    // A path the system cannot be given is an I/O failure, not an absent chain.
    if (auto name = platform::system_path(path); !name) return open_failed(path, name.error());
    if (!platform::stat_path(path)) return std::optional<platform::FileHandle>();
    auto folder = platform::open_own_folder(chains_dir);
    if (!folder) return open_failed(path, folder.error());
    return open_chain_in(*folder, session_key_hex(session_id) + ".jsonl", ChainUse::Read);
}

std::expected<std::optional<platform::FileHandle>, std::string> open_chain_file(const SessionFiles& files,
                                                                                ChainUse use) {
    if (!platform::stat_at(*files.folder, files.chain_name())) {
        if (use == ChainUse::Extend && files.locked_chain)
            return open_failed(files.chain_path(), not_the_locked_chain(files.chain_path()));
        return std::optional<platform::FileHandle>();
    }
    auto lent = lent_chain(files);
    if (!lent) return open_failed(files.chain_path(), lent.error());
    if (!*lent) return open_chain_in(*files.folder, files.chain_name(), use, files.locked_chain);
    if (use == ChainUse::Extend) {
        auto links = platform::links_of((*lent)->get());
        if (!links) return open_failed(files.chain_path(), links.error());
        if (auto refused = second_name(files.chain_path(), *links)) return open_failed(files.chain_path(), *refused);
    }
    return std::move(*lent);
}

std::optional<std::string_view> chain_line_text(std::string_view line) {
    if (!platform::is_valid_utf8(line)) return std::nullopt;
    return platform::trim_unicode_white_space(line);
}

std::expected<std::optional<records::ActionReceipt>, std::string> read_chain_line(std::string_view line) {
    const std::optional<std::string_view> text = chain_line_text(line);
    if (!text) return std::unexpected(std::string("read chain file: stream did not contain valid UTF-8"));
    const std::string_view trimmed = *text;
    if (trimmed.empty()) return std::optional<records::ActionReceipt>();
    auto receipt = records::read_action_receipt_text(trimmed);
    if (!receipt) return std::unexpected("parse chain receipt: " + receipt.error().text());
    return std::optional<records::ActionReceipt>(std::move(*receipt));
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
        // A last piece without a line feed that does not read as a receipt is what an
        // append that died part-way left: never a link (the next append cuts it).
        const bool unterminated = next == text.size() && text.back() != '\n';
        if (unterminated && !piece_link(line)) break;
        auto receipt = read_chain_line(line);
        if (!receipt) return std::unexpected(std::move(receipt.error()));
        if (*receipt) take(std::move(**receipt));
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

namespace {

// The chain file opened for appending, with its length: the session lock's own descriptor
// when the lock holds it open for appending, else the file the chain's name gives (none when
// it is missing), which must be the one the lock holds.
std::expected<ChainAppend, ChainLineError> open_for_append(const SessionFiles& files, std::uint64_t& length) {
    ChainAppend chain{files.folder, files.chain_name()};
    if (files.locked_chain_writable) {
        auto lent = lent_chain(files);
        if (!lent) return not_ready(std::move(lent.error()));
        if (*lent) {
            auto links = platform::links_of((*lent)->get());
            if (!links) return not_ready(std::move(links.error()));
            if (auto refused = second_name(files.chain_path(), *links)) return not_ready(std::move(*refused));
            auto size = platform::file_length((*lent)->get());
            if (!size) return not_ready(std::move(size.error()));
            chain.file = std::move(**lent);
            length = *size;
            return chain;
        }
    }
    auto opened = platform::open_regular_file_at(*chain.folder, chain.name, O_RDWR | O_APPEND);
    if (!opened && opened.error().not_found() && !files.locked_chain) return chain;
    if (!opened && opened.error().not_found()) return not_ready(not_the_locked_chain(files.chain_path()));
    if (!opened) return not_ready(std::move(opened.error()));
    // The line goes into the file the session lock holds, which is the one the chain's name
    // gives when it is opened here.
    if (files.locked_chain && opened->identity != *files.locked_chain)
        return not_ready(not_the_locked_chain(files.chain_path()));
    chain.file = std::move(opened->file);
    length = opened->size;
    return chain;
}

}  // namespace

std::expected<ChainAppend, ChainLineError> ready_chain_append(const SessionFiles& files,
                                                              const std::optional<std::string>& committed_link) {
    std::uint64_t length = 0;
    auto opened = open_for_append(files, length);
    if (!opened) return opened;
    ChainAppend chain = std::move(*opened);
    if (!chain.file.is_open() || length == 0) return chain;

    char last = 0;
    auto got = platform::read_at(chain.file.get(), length - 1, std::span(&last, 1));
    if (!got) return not_ready(std::move(got.error()));
    if (*got == 0) return not_ready(shrank());
    if (last == '\n') return chain;

    auto piece = unterminated_tail(chain.file.get(), length);
    if (!piece) return not_ready(std::move(piece.error()));
    if (auto link = piece_link(*piece)) {
        if (committed_link && *link == *committed_link) {
            chain.newline_first = true;
            return chain;
        }
        return not_ready(platform::OsError::from_text(
            "the last line has no line feed and is not the session's last committed link"));
    }
    if (auto cut = platform::truncate_file(chain.file.get(), length - piece->size()); !cut)
        return not_ready(std::move(cut.error()));
    if (auto synced = platform::sync_file(chain.file.get()); !synced) return not_ready(std::move(synced.error()));
    return chain;
}

std::expected<void, ChainLineError> append_chain_line(ChainAppend& chain, std::string_view line) {
    bool created = false;
    if (!chain.file.is_open()) {
        auto opened = platform::open_or_create_at(*chain.folder, chain.name, O_WRONLY | O_APPEND, 0666);
        if (!opened) return not_ready(std::move(opened.error()));
        chain.file = std::move(opened->file);
        created = opened->created;
        if (created) platform::fault::crash_point("chain-file-created");
    }
    std::string terminated;
    if (chain.newline_first) {
        terminated.reserve(line.size() + 1);
        terminated += '\n';
        terminated += line;
        line = terminated;
    }
    if (auto written = platform::write_all(chain.file.get(), line); !written)
        return std::unexpected(ChainLineError{false, written.error()});
    platform::fault::crash_point("chain-line-written");
    if (auto synced = platform::sync_file(chain.file.get()); !synced)
        return std::unexpected(ChainLineError{false, synced.error()});
    if (created) {
        if (auto synced = platform::sync_folder(*chain.folder); !synced)
            return std::unexpected(ChainLineError{false, synced.error()});
    }
    platform::fault::crash_point("chain-line-synced");
    return {};
}

}  // namespace ozra::pipeline
