#include "pipeline/approval_queue.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/record.hpp"
#include "pipeline/approval_ticket.hpp"
#include "pipeline/lines_file.hpp"
#include "platform/clock.hpp"
#include "platform/fault_points.hpp"
#include "platform/path.hpp"
#include "platform/white_space.hpp"

namespace ozra::pipeline {
namespace {

ApprovalQueueError io_error(const std::string& path, const platform::OsError& error) {
    return ApprovalQueueError{"approval queue I/O error on " + platform::display_path(path) + ": " + error.display()};
}

ApprovalAnswer answer_of(const ApprovalTicket& ticket) {
    const auto* resolved = std::get_if<records::TicketStatus::Resolved>(&ticket.status.value);
    if (!resolved) return {ApprovalAnswer::Pending{}};
    switch (resolved->decision.decision) {
        case records::ApproverDecision::Approved:
            return {ApprovalAnswer::Approved{resolved->decision}};
        case records::ApproverDecision::Rejected:
            return {ApprovalAnswer::Rejected{resolved->decision.reason}};
        case records::ApproverDecision::Escalated:
            break;
    }
    return {ApprovalAnswer::Pending{}};
}

ApprovalQueueError unreadable(const std::string& path, std::size_t line) {
    return ApprovalQueueError{"approval queue " + platform::display_path(path) + ": line " + std::to_string(line) +
                              " is not a readable ApprovalTicket"};
}

// What a queue's bytes say about one action hash. A final piece without a newline is the
// tail: blank, a ticket that lost only its newline (it counts), or the remnant of an append
// that died part-way (torn: cut before the file changes).
enum class Tail { None, Ticket, Torn };

struct Looked {
    std::optional<ApprovalTicket> last;  // the last ticket of the action hash among the complete lines
    std::size_t length = 0;              // the complete lines: just past the last newline
    std::size_t lines = 0;               // their number, blank ones included
    Tail tail = Tail::None;
    std::optional<ApprovalTicket> tail_ticket;  // the tail, when it is a ticket of the action hash

    const std::optional<ApprovalTicket>& decisive() const { return tail_ticket ? tail_ticket : last; }
    // The complete lines alone: where a look on from them starts.
    Looked complete() const { return Looked{last, length, lines, Tail::None, std::nullopt}; }
};

// Reads `text` on from `from`, which covers its first `from.length` bytes. A complete line
// that does not read as a ticket fails with its number (counted from 1).
std::expected<Looked, std::size_t> look(std::string_view text, Looked from, std::string_view action_hash) {
    Looked at = std::move(from);
    for (;;) {
        const std::size_t newline = text.find('\n', at.length);
        const bool complete = newline != std::string_view::npos;
        const std::string_view piece =
            platform::trim_ascii_white_space(text.substr(at.length, (complete ? newline : text.size()) - at.length));
        std::optional<ApprovalTicket> ticket;
        if (!piece.empty()) {
            if (auto read = json::read_bytes<ApprovalTicket>(piece)) ticket = std::move(*read);
        }
        const bool matches = ticket && ticket->action_hash == action_hash;
        if (!complete) {
            if (!piece.empty()) at.tail = ticket ? Tail::Ticket : Tail::Torn;
            if (matches) at.tail_ticket = std::move(ticket);
            return at;
        }
        ++at.lines;
        if (!piece.empty() && !ticket) return std::unexpected(at.lines);
        if (matches) at.last = std::move(ticket);
        at.length = newline + 1;
    }
}

}  // namespace

std::expected<std::unique_ptr<FileApprovalQueue>, ApprovalQueueError> FileApprovalQueue::open(std::string path,
                                                                                            std::string enqueued_at) {
    const std::string folder = platform::parent_path(path);
    if (!folder.empty()) {
        if (auto made = platform::create_directories(folder); !made) return std::unexpected(io_error(path, made.error()));
    }
    return std::unique_ptr<FileApprovalQueue>(new FileApprovalQueue(std::move(path), std::move(enqueued_at)));
}

std::expected<std::unique_ptr<FileApprovalQueue>, ApprovalQueueError> FileApprovalQueue::open(std::string path,
                                                                                            Folder folder) {
    if (folder == Folder::Exists)
        return std::unique_ptr<FileApprovalQueue>(new FileApprovalQueue(std::move(path), platform::now_rfc3339()));
    return open(std::move(path), platform::now_rfc3339());
}

std::expected<ApprovalAnswer, ApprovalQueueError> FileApprovalQueue::check_or_enqueue(const ApprovalRequest& request) {
    // A look under the shared lock, which many processes hold at once; it is dropped as
    // soon as the bytes are read, so that an append waits for reads, not for parsing.
    std::string seen;
    {
        auto lines = lock_lines_file(path_, /*create=*/false, LinesLock::Shared);
        if (!lines && !lines.error().not_found()) return std::unexpected(io_error(path_, lines.error()));
        if (lines) {
            auto bytes = platform::read_from(lines->file.get(), 0);
            if (!bytes) return std::unexpected(io_error(path_, bytes.error()));
            seen = std::move(*bytes);
        }
    }
    auto looked = look(seen, Looked{}, request.action_hash);
    if (!looked) return std::unexpected(unreadable(path_, looked.error()));
    if (looked->tail != Tail::Torn && looked->decisive()) return answer_of(*looked->decisive());

    // The file must change (a torn tail cut, a ticket appended): under the exclusive lock,
    // on the file as it is now. Lines that others appended meanwhile are read on from where
    // the look stopped, unless what it read was changed; then the whole file is read again.
    platform::fault::seam("approval-queue-looked", path_);
    auto lines = lock_lines_file(path_, /*create=*/true);
    if (!lines) return std::unexpected(io_error(path_, lines.error()));
    auto bytes = platform::read_from(lines->file.get(), 0);
    if (!bytes) return std::unexpected(io_error(path_, bytes.error()));
    const bool unchanged = std::string_view(*bytes).starts_with(std::string_view(seen).substr(0, looked->length));
    looked = look(*bytes, unchanged ? looked->complete() : Looked{}, request.action_hash);
    if (!looked) return std::unexpected(unreadable(path_, looked.error()));
    if (looked->tail == Tail::Torn) {
        // The remnant of an append that died part-way.
        if (auto cut = cut_lines_file(*lines, looked->length); !cut)
            return std::unexpected(io_error(path_, cut.error()));
    }
    if (looked->decisive()) return answer_of(*looked->decisive());

    const ApprovalTicket ticket{request.action_hash, request.workflow,  request.account,
                                request.rule_id,     enqueued_at_,      {records::TicketStatus::Pending{}}};
    // A ticket kept without its newline gets one before this line.
    std::string line = looked->tail == Tail::Ticket ? "\n" : "";
    json::write(line, ticket);
    line += '\n';
    if (auto appended = append_durably(*lines, line); !appended) return std::unexpected(io_error(path_, appended.error()));
    return ApprovalAnswer{ApprovalAnswer::Pending{}};
}

}  // namespace ozra::pipeline
