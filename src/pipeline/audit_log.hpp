#pragma once
// The project's audit log, "audit.jsonl": one compact AuditEntry per line, hash-chained.
// Opening verifies the whole log; an unterminated final piece that reads as the next entry
// and verifies is kept (the next append starts a new line first), one that does not read
// is what a crashed append left and is cut. The sink appends one durable line per
// committed action.
//
// Several processes share the log, so the file itself is locked (flock): shared around the
// verification at opening, so that many processes verify at once, exclusive to cut a torn
// tail and around each append, always on the file the path names once the lock is held. An
// append first verifies whatever other processes added since this sink last looked,
// continuing from where it stood, so that two processes never write the same seq; a log
// replaced since (another file at the path), or one that no longer holds the entry this sink
// verified last where it verified it (cut and written again in place, as a rotation by
// copy and truncation does), is verified from its start.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "pipeline/sink.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "protocol/audit_entry.hpp"

namespace ozra::pipeline {

// Why a log failed verification: the seq the failing line was expected to carry.
struct AuditChainBreak {
    std::uint64_t seq = 0;
    std::string reason;

    std::string text() const;  // "audit chain broken at seq N: reason"
    friend bool operator==(const AuditChainBreak&, const AuditChainBreak&) = default;
};

struct AuditLogError {
    std::string path;
    std::variant<platform::OsError, AuditChainBreak> cause;

    // "audit log I/O error on P: E" or "audit log P failed verification on open: B"
    std::string text() const;
};

// How far a log has been verified: the last entry hash (genesis for none), the seq the
// next entry takes, and the number of leading bytes covered, just past a newline or, when
// `unterminated`, just past a final entry that has none; and where the line of the last
// entry starts (0 for none), so that an append can tell that the file still ends with that
// entry where it was verified.
struct AuditPosition {
    std::string last_hash{protocol::kAuditGenesisHash};
    std::uint64_t next_seq = 0;
    std::uint64_t verified_length = 0;
    bool unterminated = false;
    std::uint64_t last_entry_at = 0;

    friend bool operator==(const AuditPosition&, const AuditPosition&) = default;
};

// Verifies a whole log's bytes. A final piece without a newline, even a valid entry, is
// neither read nor counted. Blank lines (ASCII white space) are skipped.
std::expected<AuditPosition, AuditChainBreak> verify_audit_log(std::string_view bytes);

// Verifies `bytes` as the part of a log that follows `from.verified_length`, continuing
// the chain from `from`.
std::expected<AuditPosition, AuditChainBreak> verify_audit_log_from(std::string_view bytes, AuditPosition from);

// verify_audit_log_from with the same result, on up to `threads` threads (the caller's
// included, all joined before it returns) for a long stretch: each verifies a segment from
// the entry before it, and the first failure in file order is the one reported.
std::expected<AuditPosition, AuditChainBreak> verify_audit_log_parallel(std::string_view bytes, AuditPosition from,
                                                                        unsigned threads);

// The entry as the sink writes it: one compact line with its newline.
std::string audit_entry_line(const protocol::AuditEntry& entry);

class AuditLogSink final : public Sink {
public:
    // Verifies the log at `path` (missing = empty) and keeps or cuts an unterminated final
    // piece, both under the file's lock. Nothing is changed when verification fails, and
    // a final piece that reads as an entry but does not verify fails it.
    static std::expected<std::unique_ptr<AuditLogSink>, AuditLogError> open(std::string path);

    // Appends one entry; on failure the text is "audit sink append failed: " + the
    // AuditLogError text, and the sink stays where it was.
    std::expected<std::string, std::string> append(const AuditEntryContent& content) override;

    const std::string& path() const { return path_; }
    AuditPosition position() const;

private:
    AuditLogSink(std::string path, AuditPosition position, platform::FileIdentity file)
        : path_(std::move(path)), position_(std::move(position)), file_(file) {}
    std::expected<std::string, AuditLogError> append_locked(const AuditEntryContent& content);

    std::string path_;
    mutable std::mutex mutex_;  // guards position_ and file_
    AuditPosition position_;
    platform::FileIdentity file_;  // the file position_ was verified in (none: no file yet)
};

}  // namespace ozra::pipeline
