#include "pipeline/audit_log.hpp"

#include <optional>
#include <utility>

#include "json/record.hpp"
#include "pipeline/lines_file.hpp"
#include "platform/fault_points.hpp"
#include "platform/path.hpp"
#include "platform/white_space.hpp"

namespace ozra::pipeline {
namespace {

AuditLogError io_error(const std::string& path, platform::OsError error) {
    return AuditLogError{path, std::move(error)};
}

// An unterminated final piece after `at`: when it reads as an entry it is one that lost
// only its newline, and must verify as the next entry (the position then covers it); when
// it does not read it is the remnant of an append that died part-way (nullopt).
std::expected<std::optional<AuditPosition>, AuditChainBreak> read_unterminated(std::string_view piece,
                                                                               AuditPosition at) {
    const std::string_view trimmed = platform::trim_ascii_white_space(piece);
    if (trimmed.empty()) return std::nullopt;
    auto entry = json::read_bytes<protocol::AuditEntry>(trimmed);
    if (!entry) return std::nullopt;
    if (auto link = protocol::verify_audit_link(*entry, at.next_seq, at.last_hash); !link)
        return std::unexpected(AuditChainBreak{link.error().seq, std::move(link.error().detail)});
    at.next_seq = entry->seq + 1;
    at.last_hash = std::move(entry->entry_hash);
    at.verified_length += piece.size();
    at.unterminated = true;
    return at;
}

// Brings `position` up to the end of the file, verifying what follows it; an unterminated
// final piece is kept or cut as read_unterminated says. Runs under the file's lock.
std::expected<AuditPosition, AuditLogError> catch_up(const std::string& path, const LockedLines& lines,
                                                     AuditPosition position) {
    auto length = platform::file_length(lines.file.get());
    if (!length) return std::unexpected(io_error(path, length.error()));
    if (*length == position.verified_length) return position;
    // Shorter than what was verified: the log was replaced; judge it whole again.
    if (*length < position.verified_length) position = AuditPosition{};
    auto tail = platform::read_from(lines.file.get(), position.verified_length);
    if (!tail) return std::unexpected(io_error(path, tail.error()));
    const std::uint64_t end = position.verified_length + tail->size();
    const std::uint64_t start = position.verified_length;
    auto verified = verify_audit_log_from(*tail, std::move(position));
    if (!verified) return std::unexpected(AuditLogError{path, std::move(verified.error())});
    if (verified->verified_length < end) {
        const std::string_view piece = std::string_view(*tail).substr(verified->verified_length - start);
        auto kept = read_unterminated(piece, *verified);
        if (!kept) return std::unexpected(AuditLogError{path, std::move(kept.error())});
        if (*kept) return std::move(**kept);
        if (auto cut = cut_lines_file(lines, verified->verified_length); !cut)
            return std::unexpected(io_error(path, cut.error()));
    }
    return std::move(*verified);
}

}  // namespace

std::string AuditChainBreak::text() const { return "audit chain broken at seq " + std::to_string(seq) + ": " + reason; }

std::string AuditLogError::text() const {
    const std::string shown = platform::display_path(path);
    if (const auto* os = std::get_if<platform::OsError>(&cause))
        return "audit log I/O error on " + shown + ": " + os->display();
    return "audit log " + shown + " failed verification on open: " + std::get<AuditChainBreak>(cause).text();
}

std::expected<AuditPosition, AuditChainBreak> verify_audit_log(std::string_view bytes) {
    return verify_audit_log_from(bytes, AuditPosition{});
}

std::expected<AuditPosition, AuditChainBreak> verify_audit_log_from(std::string_view bytes, AuditPosition from) {
    AuditPosition at = std::move(from);
    std::size_t start = 0;
    for (;;) {
        const std::size_t newline = bytes.find('\n', start);
        if (newline == std::string_view::npos) return at;  // an unterminated piece never counts
        const std::string_view line = platform::trim_ascii_white_space(bytes.substr(start, newline - start));
        if (!line.empty()) {
            auto entry = json::read_bytes<protocol::AuditEntry>(line);
            if (!entry) return std::unexpected(AuditChainBreak{at.next_seq, "complete line is not a parseable AuditEntry"});
            if (auto link = protocol::verify_audit_link(*entry, at.next_seq, at.last_hash); !link)
                return std::unexpected(AuditChainBreak{link.error().seq, std::move(link.error().detail)});
            at.next_seq = entry->seq + 1;
            at.last_hash = std::move(entry->entry_hash);
        }
        at.verified_length += newline + 1 - start;
        at.unterminated = false;
        start = newline + 1;
    }
}

std::string audit_entry_line(const protocol::AuditEntry& entry) {
    std::string line;
    line.reserve(512);
    json::write(line, entry);
    line += '\n';
    return line;
}

std::expected<std::unique_ptr<AuditLogSink>, AuditLogError> AuditLogSink::open(std::string path) {
    AuditPosition position;
    auto lines = lock_lines_file(path, /*create=*/false);
    if (!lines && !lines.error().not_found()) return std::unexpected(io_error(path, lines.error()));
    if (lines) {
        auto caught_up = catch_up(path, *lines, std::move(position));
        if (!caught_up) return std::unexpected(std::move(caught_up.error()));
        position = std::move(*caught_up);
    }
    return std::unique_ptr<AuditLogSink>(new AuditLogSink(std::move(path), std::move(position)));
}

AuditPosition AuditLogSink::position() const {
    std::lock_guard guard(mutex_);
    return position_;
}

std::expected<std::string, std::string> AuditLogSink::append(const AuditEntryContent& content) {
    std::lock_guard guard(mutex_);
    auto appended = append_locked(content);
    if (!appended) return std::unexpected("audit sink append failed: " + appended.error().text());
    return std::move(*appended);
}

std::expected<std::string, AuditLogError> AuditLogSink::append_locked(const AuditEntryContent& content) {
    auto lines = lock_lines_file(path_, /*create=*/true);
    if (!lines) return std::unexpected(io_error(path_, lines.error()));
    auto caught_up = catch_up(path_, *lines, position_);
    if (!caught_up) return std::unexpected(std::move(caught_up.error()));
    AuditPosition at = std::move(*caught_up);

    protocol::AuditEntry entry{at.next_seq,           at.last_hash,       {},
                               content.action_hash,   content.workflow,   content.account,
                               content.gate_decision, content.approver_decision,
                               content.trust_level,   content.redaction_count,
                               content.recorded_at,   content.signing_key_id};
    entry.entry_hash = protocol::audit_entry_hash(entry);
    // An entry kept without its newline gets one before this line.
    const std::string line = (at.unterminated ? "\n" : "") + audit_entry_line(entry);
    // What others added counts from now on, whether or not this line makes it.
    position_ = at;
    if (auto written = append_durably(*lines, line); !written) return std::unexpected(io_error(path_, written.error()));
    platform::fault::crash_point("audit-synced");
    position_.next_seq = entry.seq + 1;
    position_.last_hash = entry.entry_hash;
    position_.verified_length += line.size();
    position_.unterminated = false;
    return std::move(entry.entry_hash);
}

}  // namespace ozra::pipeline
