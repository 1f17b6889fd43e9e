#include "pipeline/session_registry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "platform/path.hpp"

namespace ozra::pipeline {
namespace {

constexpr std::string_view kRegistryName = "sessions.index";
constexpr std::string_view kChainSuffix = ".jsonl";
constexpr std::size_t kKeyHexDigits = 64;
// Far above the lines of any project, so that a planted file cannot make a reader take
// much memory: some 1,000,000 sessions.
constexpr std::uint64_t kRegistryLimit = 64ull << 20;

// Starts the file with a line for every chain of the folder: written beside it, synced,
// then linked to its name, so that the name never shows a part of it. One made meanwhile
// (a folder that cannot be locked) is kept, and this one dropped.
platform::OsResult<void> start_registry(const platform::Folder& chains) {
    auto sessions = listed_sessions(chains);
    if (!sessions) return std::unexpected(std::move(sessions.error()));
    std::string lines;
    for (const std::string& hex : *sessions) (lines += hex) += '\n';
    const std::string name(kRegistryName);
    const std::string temp = name + ".tmp." + std::to_string(::getpid());
    auto file = platform::create_fresh_at(chains, temp);
    if (!file) return std::unexpected(file.error());
    auto written = platform::write_all(file->get(), lines);
    if (written) written = platform::sync_file(file->get());
    if (written) {
        written = platform::link_at(chains, temp, name);
        if (!written && written.error().already_exists()) written = {};
    }
    (void)platform::remove_at(chains, temp);
    if (!written) return written;
    return platform::sync_folder(chains);
}

}  // namespace

std::string session_registry_path(const SessionFiles& files) {
    return platform::join_path(files.chains_dir, kRegistryName);
}

bool is_session_key_hex(std::string_view text) {
    if (text.size() != kKeyHexDigits) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

platform::OsResult<std::vector<std::string>> listed_sessions(const platform::Folder& chains) {
    auto names = platform::folder_names(chains, kChainSuffix);
    if (!names) return std::unexpected(std::move(names.error()));
    std::vector<std::string> sessions;
    for (std::string& name : *names) {
        name.resize(name.size() - kChainSuffix.size());
        if (is_session_key_hex(name)) sessions.push_back(std::move(name));
    }
    return sessions;
}

platform::OsResult<void> register_session(const SessionFiles& files) {
    const platform::Folder& chains = *files.folder;
    const std::string name(kRegistryName);
    auto opened = platform::open_regular_file_at(chains, name, O_RDWR | O_APPEND);
    if (!opened && opened.error().not_found()) {
        if (auto started = start_registry(chains); !started) return started;
        opened = platform::open_regular_file_at(chains, name, O_RDWR | O_APPEND);
    }
    if (!opened) return std::unexpected(opened.error());
    // What an append that died part-way left is ended first, so that this line stands alone.
    std::string line;
    if (opened->size > 0) {
        char last = '\n';
        auto got = platform::read_at(opened->file.get(), opened->size - 1, std::span(&last, 1));
        if (!got) return std::unexpected(got.error());
        if (*got == 1 && last != '\n') line += '\n';
    }
    line += session_key_hex(files.session_key);
    line += '\n';
    if (auto written = platform::write_all(opened->file.get(), line); !written) return written;
    return platform::sync_file(opened->file.get());
}

std::optional<RegisteredSessions> registered_sessions(const platform::Folder& chains) {
    auto file = platform::open_regular_file_at(chains, std::string(kRegistryName), O_RDONLY);
    if (!file || file->size > kRegistryLimit) return std::nullopt;
    auto bytes = platform::read_from(file->file.get(), 0, file->size);
    if (!bytes) return std::nullopt;
    RegisteredSessions out{std::move(*bytes), {}};
    const std::string_view text = out.bytes;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        // A last line without its line feed is what an append that died part-way left.
        if (end == std::string_view::npos) break;
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (is_session_key_hex(line)) out.sessions.push_back(line);
    }
    return out;
}

}  // namespace ozra::pipeline
