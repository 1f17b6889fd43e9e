#include "pipeline/audit_log.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "pipeline/lines_file.hpp"
#include "platform/fault_points.hpp"
#include "platform/path.hpp"
#include "platform/shared_work.hpp"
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
    at.last_entry_at = at.verified_length;
    at.verified_length += piece.size();
    at.unterminated = true;
    return at;
}

// Whether the file still holds, where `position` says, the last entry it verified: the bytes
// from that entry's line to the verified length are that entry (its seq, and its hash as
// stored and as recomputed) and nothing but white space, ending as verified. A position
// with no entry (only blank lines verified) holds nothing to compare, and does not hold.
platform::OsResult<bool> holds_last_entry(const LockedLines& lines, const AuditPosition& position) {
    if (position.next_seq == 0 || position.last_entry_at >= position.verified_length) return false;
    auto bytes = platform::read_exactly(lines.file.get(), position.last_entry_at,
                                        position.verified_length - position.last_entry_at);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return false;
    const std::string_view text = **bytes;
    if (!position.unterminated && text.back() != '\n') return false;
    auto entry = json::read_bytes<protocol::AuditEntry>(platform::trim_ascii_white_space(text));
    return entry && entry->seq + 1 == position.next_seq && entry->entry_hash == position.last_hash &&
           protocol::audit_entry_hash(*entry) == position.last_hash;
}

// The most threads one opening verifies a long log on, the caller's included. A lone
// process gets its answer about twice as fast on three as on one; more would take cores
// from the other processes of a project, which verify the same log at the same time.
constexpr unsigned kVerifyThreads = 3;

// Where catch_up left a log: its position, and whether an unreadable final piece is left
// after it because the lock held was too weak to cut it.
struct CaughtUp {
    AuditPosition position;
    bool torn = false;
};

// Brings `position` up to the end of the file, verifying what follows it; an unterminated
// final piece is kept or cut as read_unterminated says, cut only when `may_cut` (the
// exclusive lock is held). Runs under the file's lock, shared or exclusive. Without
// `may_cut` nothing after the read needs the lock: the shared lock is dropped once the
// bytes are read, and they are verified as read, so that a writer waiting for the exclusive
// lock waits for reads, not for verifications.
std::expected<CaughtUp, AuditLogError> catch_up(const std::string& path, const LockedLines& lines,
                                                AuditPosition position, bool may_cut, unsigned threads = 1) {
    auto length = platform::file_length(lines.file.get());
    if (!length) return std::unexpected(io_error(path, length.error()));
    // Shorter than what was verified, or no longer ending with the entry verified last where
    // it was: the log was cut (and perhaps written again to this length or beyond); judge it
    // whole again.
    if (*length < position.verified_length) position = AuditPosition{};
    if (position.verified_length > 0) {
        auto holds = holds_last_entry(lines, position);
        if (!holds) return std::unexpected(io_error(path, holds.error()));
        if (!*holds) position = AuditPosition{};
    }
    if (*length == position.verified_length) return CaughtUp{std::move(position)};
    auto tail = platform::read_from(lines.file.get(), position.verified_length, *length);
    if (!tail) return std::unexpected(io_error(path, tail.error()));
    // A lock that does not drop here drops when the file is closed, at the end of the open.
    if (!may_cut) (void)platform::unlock(lines.file.get());
    const std::uint64_t end = position.verified_length + tail->size();
    const std::uint64_t start = position.verified_length;
    auto verified = verify_audit_log_parallel(*tail, std::move(position), threads);
    if (!verified) return std::unexpected(AuditLogError{path, std::move(verified.error())});
    if (verified->verified_length < end) {
        const std::string_view piece = std::string_view(*tail).substr(verified->verified_length - start);
        auto kept = read_unterminated(piece, *verified);
        if (!kept) return std::unexpected(AuditLogError{path, std::move(kept.error())});
        if (*kept) return CaughtUp{std::move(**kept)};
        if (!may_cut) return CaughtUp{std::move(*verified), true};
        if (auto cut = cut_lines_file(lines, verified->verified_length); !cut)
            return std::unexpected(io_error(path, cut.error()));
    }
    return CaughtUp{std::move(*verified)};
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

namespace {

// Below this, a log is verified on the caller's thread alone.
constexpr std::size_t kParallelBytes = std::size_t{1} << 20;

// Where a segment's last entry starts, while it has none.
constexpr std::uint64_t kNoEntryYet = UINT64_MAX;

// Where verifying a segment that starts after `bytes[0, start)` begins: after the last
// entry before it, as that entry says. When the segments before verify, that entry verified
// too, so this is exactly where a straight verification would stand; when they do not, the
// result of this segment is never used.
AuditPosition segment_start(std::string_view bytes, std::size_t start, const AuditPosition& from) {
    std::size_t end = start;  // just past a newline
    while (end > 0) {
        const std::size_t newline = end >= 2 ? bytes.rfind('\n', end - 2) : std::string_view::npos;
        const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
        const std::string_view line = platform::trim_ascii_white_space(bytes.substr(line_start, end - 1 - line_start));
        if (!line.empty()) {
            AuditPosition at;
            if (auto entry = json::read_bytes<protocol::AuditEntry>(line)) {
                at.next_seq = entry->seq + 1;
                at.last_hash = std::move(entry->entry_hash);
            }
            at.last_entry_at = kNoEntryYet;
            return at;
        }
        end = line_start;
    }
    AuditPosition at = from;
    at.verified_length = 0;
    at.unterminated = false;
    at.last_entry_at = kNoEntryYet;
    return at;
}

}  // namespace

std::expected<AuditPosition, AuditChainBreak> verify_audit_log_parallel(std::string_view bytes, AuditPosition from,
                                                                        unsigned threads) {
    if (threads <= 1 || bytes.size() < kParallelBytes) return verify_audit_log_from(bytes, std::move(from));
    // Segments of about equal size, each ending just past a newline (the last one at the end).
    std::vector<std::size_t> bounds{0};
    for (unsigned k = 1; k < threads; ++k) {
        const std::size_t newline = bytes.find('\n', bytes.size() * k / threads);
        if (newline == std::string_view::npos || newline + 1 <= bounds.back()) continue;
        bounds.push_back(newline + 1);
    }
    bounds.push_back(bytes.size());
    const std::size_t segments = bounds.size() - 1;

    using Result = std::expected<AuditPosition, AuditChainBreak>;
    std::vector<std::optional<Result>> results(segments);
    const auto verify_segment = [&](std::size_t k) {
        AuditPosition start = k == 0 ? from : segment_start(bytes, bounds[k], from);
        results[k] = verify_audit_log_from(bytes.substr(bounds[k], bounds[k + 1] - bounds[k]), std::move(start));
    };
    // The caller verifies the first segment while helpers verify the others (shared_work.hpp).
    platform::run_in_shares(static_cast<unsigned>(segments), [&](unsigned k) { verify_segment(k); });

    // In file order, the first failure is the one a straight verification meets.
    AuditPosition at = std::move(from);
    for (std::size_t k = 0; k < segments; ++k) {
        Result& result = *results[k];
        if (!result) return std::unexpected(std::move(result.error()));
        const std::uint64_t segment_at = at.verified_length;
        const std::uint64_t covered = k == 0 ? result->verified_length - at.verified_length : result->verified_length;
        if (k == 0) {
            at.last_entry_at = result->last_entry_at;
        } else if (result->last_entry_at != kNoEntryYet) {
            at.last_entry_at = segment_at + result->last_entry_at;
        }
        at.verified_length += covered;
        if (covered > 0) at.unterminated = result->unterminated;
        at.next_seq = result->next_seq;
        at.last_hash = std::move(result->last_hash);
    }
    return at;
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
            at.last_entry_at = at.verified_length;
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
    for (;;) {
        AuditPosition position;
        platform::FileIdentity file;
        // Verifying only reads: many processes do it at once under the shared lock.
        auto lines = lock_lines_file(path, /*create=*/false, LinesLock::Shared);
        if (!lines && !lines.error().not_found()) return std::unexpected(io_error(path, lines.error()));
        if (lines) {
            // A process alone with the log verifies it on a few threads; when others are at it
            // too, they share the machine already.
            const unsigned threads = lines->alone ? kVerifyThreads : 1;
            auto caught_up = catch_up(path, *lines, std::move(position), /*may_cut=*/false, threads);
            if (caught_up && caught_up->torn) {
                // Cutting needs the file to itself. The shared lock was dropped after the read, so
                // what others did meanwhile is verified again from where this look stopped; a log
                // replaced meanwhile is another file, verified from its start.
                auto same = lock_exclusively(*lines, path);
                if (!same) return std::unexpected(io_error(path, same.error()));
                if (!*same) continue;
                caught_up = catch_up(path, *lines, std::move(caught_up->position), /*may_cut=*/true);
            }
            if (!caught_up) return std::unexpected(std::move(caught_up.error()));
            position = std::move(caught_up->position);
            file = lines->identity;
        }
        return std::unique_ptr<AuditLogSink>(new AuditLogSink(std::move(path), std::move(position), file));
    }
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
    // Another file at the path than the one this sink verified (a copy moved over it) is
    // verified from its start: what was verified says nothing about it.
    const bool same_file = lines->identity == file_;
    auto caught_up = catch_up(path_, *lines, same_file ? position_ : AuditPosition{}, /*may_cut=*/true);
    if (!caught_up) return std::unexpected(std::move(caught_up.error()));
    AuditPosition at = std::move(caught_up->position);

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
    file_ = lines->identity;
    if (auto written = append_durably(*lines, line); !written) return std::unexpected(io_error(path_, written.error()));
    platform::fault::crash_point("audit-synced");
    position_.next_seq = entry.seq + 1;
    position_.last_hash = entry.entry_hash;
    position_.last_entry_at = at.verified_length + (at.unterminated ? 1 : 0);
    position_.verified_length += line.size();
    position_.unterminated = false;
    return std::move(entry.entry_hash);
}

}  // namespace ozra::pipeline
