// The file approval queue: answers by the last ticket of an action, exact line bytes,
// torn and unterminated tails, failures reported as errors, never as pending, and the
// locks: reads under the shared one, changes under the exclusive one, on the file as it
// is by then, which is the file the path names once the lock is held.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <future>
#include <string>

#include "pipeline/approval_queue.hpp"
#include "pipeline_test_support.hpp"
#include "platform/fault_points.hpp"
#include "replaced_file_support.hpp"

namespace {

using namespace ozra::pipeline;
using pipeline_test::read_text;
using pipeline_test::ScratchDir;
using pipeline_test::write_text;
namespace fault = ozra::platform::fault;

const ApprovalRequest kRequest{"H", "wf", "acct", "rule-1"};
const std::string kPendingLine =
    R"({"action_hash":"H","workflow":"wf","account":"acct","rule_id":"rule-1","enqueued_at":"2025-06-01T00:00:00Z","status":{"state":"pending"}})"
    "\n";

std::string resolved(const std::string& hash, const std::string& decision, const std::string& reason = "ok") {
    return R"({"action_hash":")" + hash +
           R"(","workflow":"w","account":"a","rule_id":"r","enqueued_at":"t","status":{"state":"resolved","decision":{"decision":")" +
           decision + R"(","approver_identity":"alice","reason":")" + reason +
           R"(","decided_at":"2025-06-01T01:00:00Z"}}})"
           "\n";
}

std::unique_ptr<FileApprovalQueue> queue_at(const ScratchDir& dir) {
    return FileApprovalQueue::open(dir / "data/approvals.jsonl", "2025-06-01T00:00:00Z").value();
}

const ApprovalAnswer kPending{ApprovalAnswer::Pending{}};

TEST(ApprovalQueue, FirstCheckAppendsOnePendingTicketLaterChecksAppendNothing) {
    ScratchDir dir;
    auto queue = queue_at(dir);
    EXPECT_EQ(queue->check_or_enqueue(kRequest).value(), kPending);
    EXPECT_EQ(read_text(queue->path()), kPendingLine);
    EXPECT_EQ(queue->check_or_enqueue(kRequest).value(), kPending);
    EXPECT_EQ(read_text(queue->path()), kPendingLine);
}

struct AnswerCase {
    const char* name;
    std::string file;
    ApprovalAnswer answer;
    bool appends;
};

class ApprovalAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ApprovalAnswers, LastTicketOfTheActionDecides) {
    ScratchDir dir;
    auto queue = queue_at(dir);
    write_text(queue->path(), GetParam().file);
    EXPECT_EQ(queue->check_or_enqueue(kRequest).value(), GetParam().answer);
    const std::string after = read_text(queue->path());
    EXPECT_EQ(after.size() > GetParam().file.size(), GetParam().appends);
}

ozra::records::ApproverRecord approved_record() {
    return {ozra::records::ApproverDecision::Approved, "alice", "ok", "2025-06-01T01:00:00Z", std::nullopt};
}

INSTANTIATE_TEST_SUITE_P(
    Queue, ApprovalAnswers,
    ::testing::Values(
        AnswerCase{"Approved", kPendingLine + resolved("H", "approved"), {ApprovalAnswer::Approved{approved_record()}}, false},
        AnswerCase{"PendingAfterApproved", resolved("H", "approved") + kPendingLine, kPending, false},
        AnswerCase{"Escalated", resolved("H", "escalated"), kPending, false},
        AnswerCase{"RejectedEmptyReason", resolved("H", "rejected", ""), {ApprovalAnswer::Rejected{""}}, false},
        AnswerCase{"OtherCaseDoesNotMatch", resolved("h", "approved"), kPending, true},
        // Blank lines and white space around a ticket are nothing.
        AnswerCase{"BlankLines", "\n  \r\n\t" + resolved("H", "rejected", "no") + " \n", {ApprovalAnswer::Rejected{"no"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApprovalQueue, UnterminatedTicketIsReadAndTheNextAppendStartsANewLine) {
    ScratchDir dir;
    auto queue = queue_at(dir);
    std::string whole = resolved("X", "approved");
    whole.pop_back();
    write_text(queue->path(), whole);
    EXPECT_EQ(queue->check_or_enqueue({"X", "w", "a", "r"}).value(), (ApprovalAnswer{ApprovalAnswer::Approved{approved_record()}}));
    EXPECT_EQ(read_text(queue->path()), whole);
    EXPECT_EQ(queue->check_or_enqueue(kRequest).value(), kPending);
    EXPECT_EQ(read_text(queue->path()), whole + "\n" + kPendingLine);
}

TEST(ApprovalQueue, TornTicketFromACrashedAppendIsCut) {
    ScratchDir dir;
    auto queue = queue_at(dir);
    const std::string kept = resolved("X", "approved");
    write_text(queue->path(), kept + kPendingLine.substr(0, 40));
    EXPECT_EQ(queue->check_or_enqueue(kRequest).value(), kPending);
    EXPECT_EQ(read_text(queue->path()), kept + kPendingLine);
}

TEST(ApprovalQueue, UnreadableCompleteLineIsAnErrorAndNothingIsAppended) {
    ScratchDir dir;
    auto queue = queue_at(dir);
    const std::string bytes = resolved("X", "approved") + "\n" + R"({"action_hash":"H"})" + "\n" + kPendingLine;
    write_text(queue->path(), bytes);
    auto answer = queue->check_or_enqueue(kRequest);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text, "approval queue " + queue->path() + ": line 3 is not a readable ApprovalTicket");
    EXPECT_EQ(read_text(queue->path()), bytes);
}

TEST(ApprovalQueue, WriteAndSyncFailuresAreErrors) {
    for (fault::Op op : {fault::Op::Write, fault::Op::Sync}) {
        ScratchDir dir;
        auto queue = queue_at(dir);
        write_text(queue->path(), "");
        fault::arm_error(op, ENOSPC);
        auto answer = queue->check_or_enqueue(kRequest);
        fault::disarm();
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().text, "approval queue I/O error on " + queue->path() + ": " +
                                           ozra::platform::OsError::from_errno(ENOSPC).display());
    }
}

TEST(ApprovalQueue, OpeningFailsWhenTheFolderCannotBeMade) {
    ScratchDir dir;
    write_text(dir / "file", "x");
    auto queue = FileApprovalQueue::open(dir / "file/sub/approvals.jsonl", "t");
    ASSERT_FALSE(queue.has_value());
    EXPECT_EQ(queue.error().text, "approval queue I/O error on " + (dir / "file/sub/approvals.jsonl") + ": " +
                                      ozra::platform::OsError::from_errno(ENOTDIR).display());
}

// Holds a lock on the queue's file, as another process would, until dropped.
class HeldLock {
public:
    HeldLock(const std::string& path, int operation) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, operation), 0);
    }
    ~HeldLock() { release(); }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

TEST(ApprovalQueue, AnActionWithATicketIsAnsweredUnderASharedLockANewOneWaitsForTheExclusiveLock) {
    ScratchDir dir;
    auto queue = queue_at(dir);
    const std::string held = resolved("X", "rejected", "no");
    write_text(queue->path(), held);
    HeldLock reader(queue->path(), LOCK_SH);
    // Another reader holds the file: a check that only reads goes on beside it.
    auto read = std::async(std::launch::async, [&] { return queue->check_or_enqueue({"X", "w", "a", "r"}); });
    const bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    reader.release();
    ASSERT_TRUE(answered) << "a check that only reads waited for another reader";
    EXPECT_EQ(read.get().value(), (ApprovalAnswer{ApprovalAnswer::Rejected{"no"}}));

    // An append waits until no one else holds the file.
    HeldLock other(queue->path(), LOCK_SH);
    auto append = std::async(std::launch::async, [&] { return queue->check_or_enqueue(kRequest); });
    EXPECT_EQ(append.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(read_text(queue->path()), held);
    other.release();
    EXPECT_EQ(append.get().value(), kPending);
    EXPECT_EQ(read_text(queue->path()), held + kPendingLine);
}

// What another process did between a check's read and its exclusive lock, and what the
// check then answers and leaves.
struct MeanwhileCase {
    const char* name;
    std::string before;
    std::function<std::string(const std::string& before)> meanwhile;  // the file it leaves
    ApprovalAnswer answer;
    std::function<std::string(const std::string& meanwhile)> after;
};

void PrintTo(const MeanwhileCase& c, std::ostream* os) { *os << c.name; }

class ApprovalMeanwhile : public ::testing::TestWithParam<MeanwhileCase> {};

TEST_P(ApprovalMeanwhile, TheCheckGoesOnFromTheFileAsItIsThen) {
    ScratchDir dir;
    auto queue = queue_at(dir);
    const MeanwhileCase& c = GetParam();
    if (!c.before.empty()) write_text(queue->path(), c.before);
    std::string left;
    fault::arm_seam("approval-queue-looked", [&](std::string_view path) {
        EXPECT_EQ(path, queue->path());
        left = c.meanwhile(c.before);
        write_text(queue->path(), left);
    });
    auto answer = queue->check_or_enqueue(kRequest);
    fault::disarm();
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(read_text(queue->path()), c.after(left));
}

const std::string kOther = resolved("X", "approved");

INSTANTIATE_TEST_SUITE_P(
    Queue, ApprovalMeanwhile,
    ::testing::Values(
        // Another process queued the same action: its ticket answers, none is added.
        MeanwhileCase{"SameActionQueued", "", [](const std::string&) { return kPendingLine; }, kPending,
                      [](const std::string& left) { return left; }},
        // ... and a human resolved it already.
        MeanwhileCase{"SameActionResolved", kOther,
                      [](const std::string& before) { return before + kPendingLine + resolved("H", "rejected", "no"); },
                      {ApprovalAnswer::Rejected{"no"}}, [](const std::string& left) { return left; }},
        // Others appended other actions: this one's ticket follows them.
        MeanwhileCase{"OtherActionsAppended", kOther,
                      [](const std::string& before) { return before + resolved("Y", "escalated"); }, kPending,
                      [](const std::string& left) { return left + kPendingLine; }},
        // What the check read was rewritten (a line set aside by hand): read again, whole.
        MeanwhileCase{"RewrittenWithTheTicket", kOther,
                      [](const std::string&) { return resolved("H", "rejected", "no"); },
                      {ApprovalAnswer::Rejected{"no"}}, [](const std::string& left) { return left; }},
        // A crashed append left half a line: cut, then the ticket.
        MeanwhileCase{"TornTailLeft", kOther,
                      [](const std::string& before) { return before + kPendingLine.substr(0, 30); }, kPending,
                      [](const std::string&) { return kOther + kPendingLine; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The queue replaced (a repair moved a queue written anew over it) or removed between a
// check's open and its lock: the check's answer is that of the file the path names, and a
// ticket it appends is there; the file it let go is left as it was.
struct ReplacedCase {
    const char* name;
    int nth;  // the opening replaced: 1 the look under the shared lock, 2 the exclusive one
    std::string before;
    replaced_file::Replacing replacing;
    ApprovalAnswer answer;
    std::string after;  // what the file at the path holds then
};

void PrintTo(const ReplacedCase& c, std::ostream* os) { *os << c.name; }

class ApprovalReplaced : public ::testing::TestWithParam<ReplacedCase> {};

TEST_P(ApprovalReplaced, TheAnswerIsThatOfTheFileAtThePathAndTheTicketIsThere) {
    const ReplacedCase& c = GetParam();
    ScratchDir dir;
    auto queue = queue_at(dir);
    write_text(queue->path(), c.before);
    replaced_file::Replacement replaced("lines-file-opened", queue->path(), c.nth, c.replacing);
    auto answer = queue->check_or_enqueue(kRequest);
    ASSERT_TRUE(replaced.done());
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(read_text(queue->path()), c.after);
    EXPECT_EQ(read_text(replaced.old_path()), c.before);
}

INSTANTIATE_TEST_SUITE_P(
    Queue, ApprovalReplaced,
    ::testing::Values(
        // A repair set aside the decision the look would have found: the action is asked anew.
        ReplacedCase{"DecisionSetAsideBeforeTheLook", 1, resolved("H", "rejected", "no") + kOther,
                     [](const std::string&) { return kOther; }, kPending, kOther + kPendingLine},
        ReplacedCase{"CopiedBeforeTheAppend", 2, kOther, replaced_file::copy(), kPending, kOther + kPendingLine},
        ReplacedCase{"RemovedBeforeTheAppend", 2, kOther,
                     [](const std::string&) -> std::optional<std::string> { return std::nullopt; }, kPending,
                     kPendingLine},
        // The queue moved over the old one holds the action's decision: it answers.
        ReplacedCase{"DecidedBeforeTheAppend", 2, kOther,
                     [](const std::string& held) { return held + resolved("H", "rejected", "no"); },
                     {ApprovalAnswer::Rejected{"no"}}, kOther + resolved("H", "rejected", "no")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApprovalQueue, SystemClockOpeningStampsTickets) {
    ScratchDir dir;
    auto queue = FileApprovalQueue::open(dir / "approvals.jsonl").value();
    ASSERT_EQ(queue->enqueued_at().size(), 20u);
    EXPECT_EQ(queue->enqueued_at().back(), 'Z');
}

}  // namespace
