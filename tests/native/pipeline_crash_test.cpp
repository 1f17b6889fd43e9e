// Durability and concurrency of the commit paths, in forked children: a kill -9 at each
// crash point of the pipeline's commit and of the lifecycle append, and several processes
// committing to one audit log and to one or several sessions at once.
//
// After any crash the audit log opens, and the session is either settled (its cursor
// names the chain's last line and the chain links up) or staged, and then every further
// commit, pipeline or lifecycle, is refused with the files left byte for byte as they are.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "pipeline/audit_log.hpp"
#include "pipeline/chain_commit.hpp"
#include "pipeline/chain_line_bounds.hpp"
#include "pipeline/chain_file.hpp"
#include "pipeline/session_files.hpp"
#include "pipeline/session_lock.hpp"
#include "pipeline_test_support.hpp"
#include "platform/fault_points.hpp"
#include "protocol/content_hash.hpp"

namespace {

using namespace ozra::pipeline;
using ozra::records::ActionReceipt;
using pipeline_test::MemoryScratchDir;
using pipeline_test::read_text;
namespace fault = ozra::platform::fault;

struct Project {
    std::string audit;
    std::string chains;
};

Project project_in(const MemoryScratchDir& dir) { return {dir / "data/audit.jsonl", dir / "data/chains"}; }

// The receipt the pipeline would build on the opened cursor.
ActionReceipt receipt_on_cursor(const CursorState& cursor, const std::string& tool) {
    ActionReceipt r = pipeline_test::make_receipt(cursor.session_id, nullptr, tool);
    if (cursor.last_seq && cursor.last_hash) {
        r.content.seq = *cursor.last_seq + 1;
        r.content.prev_receipt_hash = *cursor.last_hash;
        ozra::protocol::OperatorSigner signer(pipeline_test::operator_key());
        r = ozra::protocol::assemble_action_receipt(signer, std::move(r.content)).value();
    }
    return r;
}

// One `process` commit: open the audit log, open the session (lock, cursor), commit.
std::string process_commit(const Project& p, const std::string& session, const std::string& tool) {
    auto sink = AuditLogSink::open(p.audit);
    if (!sink) return sink.error().text();
    auto opened = open_session(p.chains, session);
    if (!opened) return opened.error().text();
    const ActionReceipt r = receipt_on_cursor(opened->cursor, tool);
    auto committed = commit_receipt(**sink, &opened->files, r, std::nullopt, &opened->cursor, chain_line(r).value());
    opened->lock.release();
    return committed ? "" : committed.error().text();
}

// One lifecycle append: the session lock from the chain read to the end of the append.
std::string lifecycle_commit(const Project& p, const std::string& session, const std::string& tool) {
    auto files = cursor_path(p.chains, session);
    if (!files) return files.error().text();
    auto lock = SessionLock::acquire(*files);
    if (!lock) return lock.error().text();
    auto chain = read_session_chain(p.chains, session);
    if (!chain) return chain.error();
    const ActionReceipt r =
        pipeline_test::make_receipt(session, chain->empty() ? nullptr : &chain->back().content, tool);
    auto appended = append_session_receipt(p.chains, session, r);
    return appended ? "" : appended.error();
}

// The session after whatever happened: settled and consistent, or staged and refusing.
void expect_settled_or_refusing(const Project& p, const std::string& session) {
    ASSERT_TRUE(AuditLogSink::open(p.audit).has_value());
    auto files = cursor_path(p.chains, session).value();
    const CursorState cursor = load_cursor_state(files).value();
    if (!cursor.pending_push) {
        auto chain = read_session_chain(p.chains, session);
        ASSERT_TRUE(chain.has_value()) << chain.error();
        pipeline_test::expect_chain_matches_cursor(*chain, cursor);
        EXPECT_EQ(process_commit(p, session, "after"), "");
        EXPECT_EQ(lifecycle_commit(p, session, "after"), "");
        pipeline_test::expect_chain_matches_cursor(read_session_chain(p.chains, session).value(),
                                                   load_cursor_state(files).value());
        return;
    }
    const std::string cursor_bytes = read_text(files.cursor_path);
    const std::string chain_bytes = read_text(files.chain_path());
    const std::string refusal = "an uncommitted pending_push already exists at " + files.cursor_path + "; recover it first";
    EXPECT_EQ(process_commit(p, session, "after"), refusal);
    EXPECT_EQ(lifecycle_commit(p, session, "after"), "cursor stage: " + refusal);
    EXPECT_EQ(read_text(files.cursor_path), cursor_bytes);
    EXPECT_EQ(read_text(files.chain_path()), chain_bytes);
}

struct CrashPoint {
    const char* name;
    const char* point;
    int occurrence;
    bool lifecycle;
};

class CommitCrash : public ::testing::TestWithParam<CrashPoint> {};

TEST_P(CommitCrash, LeavesASettledOrRefusingSession) {
    MemoryScratchDir dir;
    const Project p = project_in(dir);
    ASSERT_EQ(process_commit(p, "sess", "first"), "");
    const auto commit = GetParam().lifecycle ? lifecycle_commit : process_commit;

    const int status = pipeline_test::run_child([&] {
        fault::arm_crash(GetParam().point, GetParam().occurrence);
        return commit(p, "sess", "crashing").empty() ? 0 : 1;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the crash point was not reached";
    expect_settled_or_refusing(p, "sess");
}

INSTANTIATE_TEST_SUITE_P(
    Commit, CommitCrash,
    ::testing::Values(CrashPoint{"ProcessAfterAuditSync", "audit-synced", 1, false},
                      CrashPoint{"ProcessStageTempWritten", "cursor-temp-written", 1, false},
                      CrashPoint{"ProcessStageRenamed", "cursor-renamed", 1, false},
                      CrashPoint{"ProcessStaged", "cursor-staged", 1, false},
                      CrashPoint{"ProcessLineWritten", "chain-line-written", 1, false},
                      CrashPoint{"ProcessLineSynced", "chain-line-synced", 1, false},
                      CrashPoint{"ProcessClearTempWritten", "cursor-temp-written", 2, false},
                      CrashPoint{"ProcessClearRenamed", "cursor-renamed", 2, false},
                      CrashPoint{"ProcessCleared", "cursor-cleared", 1, false},
                      CrashPoint{"LifecycleStageTempWritten", "cursor-temp-written", 1, true},
                      CrashPoint{"LifecycleStageRenamed", "cursor-renamed", 1, true},
                      CrashPoint{"LifecycleStaged", "cursor-staged", 1, true},
                      CrashPoint{"LifecycleLineWritten", "chain-line-written", 1, true},
                      CrashPoint{"LifecycleLineSynced", "chain-line-synced", 1, true},
                      CrashPoint{"LifecycleClearTempWritten", "cursor-temp-written", 2, true},
                      CrashPoint{"LifecycleClearRenamed", "cursor-renamed", 2, true},
                      CrashPoint{"LifecycleCleared", "cursor-cleared", 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A crash in the middle of an audit append leaves a torn line; the next opening cuts it
// and the entry after it takes the torn line's seq.
TEST(AuditCrash, TornLineIsCutAndItsSeqReused) {
    MemoryScratchDir dir;
    const Project p = project_in(dir);
    ASSERT_EQ(process_commit(p, "sess", "first"), "");
    const std::string kept = read_text(p.audit);
    pipeline_test::write_text(p.audit, kept + kept.substr(0, kept.size() / 2));
    ASSERT_EQ(process_commit(p, "sess", "second"), "");
    auto log = verify_audit_log(read_text(p.audit)).value();
    EXPECT_EQ(log.next_seq, 2u);
    EXPECT_EQ(log.verified_length, read_text(p.audit).size());
}

// Eight processes commit at once, through the pipeline and the lifecycle, to one audit
// log; first all on one session, then spread over three.
void run_concurrent(const std::vector<std::string>& sessions) {
    MemoryScratchDir dir;
    const Project p = project_in(dir);
    constexpr int kProcesses = 8;
    constexpr int kCommits = 50;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.push_back(pipeline_test::start_child([&, i] {
            for (int n = 0; n < kCommits; ++n) {
                const std::string& session = sessions[static_cast<std::size_t>(i + n) % sessions.size()];
                const std::string tool = "p" + std::to_string(i) + "-" + std::to_string(n);
                // Every fourth commit is a lifecycle append.
                const std::string failed =
                    (n % 4 == 3) ? lifecycle_commit(p, session, tool) : process_commit(p, session, tool);
                if (!failed.empty()) return 1;
            }
            return 0;
        }));
    }
    for (pid_t child : children) {
        const int status = pipeline_test::wait_child(child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    auto log = verify_audit_log(read_text(p.audit));
    ASSERT_TRUE(log.has_value()) << log.error().text();
    EXPECT_EQ(log->next_seq, static_cast<std::uint64_t>(kProcesses * (kCommits - kCommits / 4)));
    std::size_t links = 0;
    for (const std::string& session : sessions) {
        auto chain = read_session_chain(p.chains, session).value();
        const CursorState cursor = load_cursor_state(cursor_path(p.chains, session).value()).value();
        EXPECT_FALSE(cursor.pending_push.has_value());
        pipeline_test::expect_chain_matches_cursor(chain, cursor);
        links += chain.size();
    }
    EXPECT_EQ(links, static_cast<std::size_t>(kProcesses * kCommits));
}

TEST(Concurrency, EightProcessesOnOneSession) { run_concurrent({"sess"}); }
TEST(Concurrency, EightProcessesOnThreeSessions) { run_concurrent({"a", "b", "c"}); }

}  // namespace
