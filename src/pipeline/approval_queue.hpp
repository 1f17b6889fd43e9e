#pragma once
// The file approval queue, "approvals.jsonl": one compact ApprovalTicket per line, which
// the queue only ever appends (a host appends the resolved ones). The last ticket for an
// action hash decides; an action with none gets a pending ticket appended.
//
// Each check reads the file under its shared lock (flock), which many processes hold at
// once, and answers from what it read when the action has a ticket there. Only a change
// takes the exclusive lock: cutting a torn tail or appending a ticket; what others appended
// since the read is read then as well, so that one action never gets two tickets. Both
// locks are those of the file the path names once they are held: a queue written anew and
// moved over the old file (a repair) while a check waited is read, and appended to, there. An
// unterminated final piece that does not read is what a crashed append leaves: it is cut.
// One that reads counts, and the next append starts on a new line. Anything else that
// goes wrong (a read or write failure, an unreadable complete line) is an error, never a
// pending answer for a ticket that was not recorded.
#include <expected>
#include <memory>
#include <string>

#include "pipeline/approval_seam.hpp"

namespace ozra::pipeline {

class FileApprovalQueue final : public ApprovalQueue {
public:
    // Creates the file's folder with its ancestors; `enqueued_at` is what every ticket
    // appended through this queue carries. Failure: "approval queue I/O error on P: E".
    static std::expected<std::unique_ptr<FileApprovalQueue>, ApprovalQueueError> open(std::string path,
                                                                                    std::string enqueued_at);
    // The same, with the system clock's current UTC time (never the pipeline's clock).
    // `folder` Exists: the caller has just made the folder, which is not looked at again.
    enum class Folder : bool { Make, Exists };
    static std::expected<std::unique_ptr<FileApprovalQueue>, ApprovalQueueError> open(std::string path,
                                                                                    Folder folder = Folder::Make);

    std::expected<ApprovalAnswer, ApprovalQueueError> check_or_enqueue(const ApprovalRequest& request) override;

    const std::string& path() const { return path_; }
    const std::string& enqueued_at() const { return enqueued_at_; }

private:
    FileApprovalQueue(std::string path, std::string enqueued_at)
        : path_(std::move(path)), enqueued_at_(std::move(enqueued_at)) {}

    std::string path_;
    std::string enqueued_at_;
};

}  // namespace ozra::pipeline
