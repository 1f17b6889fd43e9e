#include "pipeline/approval_queue.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "json/record.hpp"
#include "pipeline/approval_ticket.hpp"
#include "pipeline/lines_file.hpp"
#include "platform/clock.hpp"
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
    auto lines = lock_lines_file(path_, /*create=*/true);
    if (!lines) return std::unexpected(io_error(path_, lines.error()));
    auto bytes = platform::read_from(lines->file.get(), 0);
    if (!bytes) return std::unexpected(io_error(path_, bytes.error()));
    const std::string_view text = *bytes;

    std::optional<ApprovalTicket> decisive;
    bool unterminated = false;  // the last ticket read has no newline after it
    std::size_t start = 0;
    for (std::size_t number = 1; start < text.size(); ++number) {
        const std::size_t newline = text.find('\n', start);
        const bool complete = newline != std::string_view::npos;
        const std::size_t end = complete ? newline : text.size();
        const std::string_view piece = platform::trim_ascii_white_space(text.substr(start, end - start));
        if (!piece.empty()) {
            auto ticket = json::read_bytes<ApprovalTicket>(piece);
            if (!ticket && complete)
                return std::unexpected(ApprovalQueueError{"approval queue " + platform::display_path(path_) + ": line " +
                                                          std::to_string(number) + " is not a readable ApprovalTicket"});
            if (!ticket) {
                // The remnant of an append that died part-way.
                if (auto cut = cut_lines_file(*lines, start); !cut) return std::unexpected(io_error(path_, cut.error()));
                break;
            }
            unterminated = !complete;
            if (ticket->action_hash == request.action_hash) decisive = std::move(*ticket);
        }
        if (!complete) break;
        start = newline + 1;
    }
    if (decisive) return answer_of(*decisive);

    const ApprovalTicket ticket{request.action_hash, request.workflow,  request.account,
                                request.rule_id,     enqueued_at_,      {records::TicketStatus::Pending{}}};
    std::string line = unterminated ? "\n" : "";
    json::write(line, ticket);
    line += '\n';
    if (auto appended = append_durably(*lines, line); !appended) return std::unexpected(io_error(path_, appended.error()));
    return ApprovalAnswer{ApprovalAnswer::Pending{}};
}

}  // namespace ozra::pipeline
