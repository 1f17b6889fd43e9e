// The first writers of sessions, through `process` in forked processes, each race set up
// with seams rather than sleeps: two first writers of one session whose lock file a
// clean-up deletes while one of them holds it still take turns, so that the chain holds one
// line for each allowed action and the cursor names its end; and a first action waits for
// no other session's call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "pipeline/audit_log.hpp"
#include "pipeline/chain_file.hpp"
#include "pipeline/process.hpp"
#include "pipeline/session_files.hpp"
#include "pipeline_test_support.hpp"
#include "platform/fault_points.hpp"
#include "protocol/session_chain.hpp"

namespace {

using namespace ozra::pipeline;
using pipeline_test::eventually;
using pipeline_test::flock_waiter_on;
using pipeline_test::inode_of;
using pipeline_test::MemoryScratchDir;
using pipeline_test::read_text;
using pipeline_test::write_text;
namespace fault = ozra::platform::fault;
namespace fs = std::filesystem;

constexpr const char* kAllowTools =
    "[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
    "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n";

enum class Outcome { Allowed, Suspended };

const char* status_of(Outcome outcome) { return outcome == Outcome::Allowed ? "allowed" : "suspended"; }

// A tool call (allowed) or a payment (no rule covers it: a human decides, so it is
// suspended), in `session`, one field redacted in `mode`.
std::string action(Outcome outcome, const std::string& session, const std::string& mode, const std::string& tag) {
    const std::string head = outcome == Outcome::Allowed
                                 ? R"({"verb":"tool_call","tool_name":"search","fields":{"q":")" + tag +
                                       R"(","email":"ana@example.com"},)"
                                 : R"({"verb":"payment","tool_name":"pay","fields":{"amount":"12.00","payee":")" +
                                       tag + R"("},)";
    return head + R"("workflow":"wf","account":"acct","session_id":")" + session +
           R"(","clock_override":"2026-01-01T10:00:00Z","redact_fields":[")" +
           (outcome == Outcome::Allowed ? "email" : "payee") + R"("],"redact_strategy":")" + mode + R"("})";
}

struct Project {
    MemoryScratchDir dir;
    Project() {
        write_text(dir / "key.seed", std::string(32, '\3'));
        write_text(dir / "ozra.toml", kAllowTools);
    }
    std::string chains() const { return dir / "ozra-local-data/chains"; }
    SessionFiles files(const std::string& session) const { return cursor_path(chains(), session).value(); }

    // Exit code 0 when the answer has the status expected, else 1 (its text on stderr).
    int run(const std::string& input, Outcome expected) const {
        auto answer = process(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), dir.path());
        if (!answer) {
            std::fprintf(stderr, "%s\n", answer.error().message.c_str());
            return 1;
        }
        return answer->starts_with(std::string(R"({"status":")") + status_of(expected) + "\"") ? 0 : 1;
    }
};

// A place in a forked child's call where it stops until the parent lets it go: two pipes,
// the child saying it is there, the parent saying go.
class Stop {
public:
    Stop() {
        EXPECT_EQ(::pipe(reached_.data()), 0);
        EXPECT_EQ(::pipe(go_.data()), 0);
    }
    ~Stop() {
        for (int fd : {reached_[0], reached_[1], go_[0], go_[1]})
            if (fd >= 0) ::close(fd);
    }

    // In the child, at the seam `name` (its first passage only): `first` runs, then the
    // child says it is there and waits.
    void arm(std::string_view name, std::function<void(std::string_view)> first = {}) {
        fault::arm_seam(name, [this, first = std::move(first)](std::string_view detail) {
            if (passed_) return;
            passed_ = true;
            if (first) first(detail);
            (void)!::write(reached_[1], "r", 1);
            char c = 0;
            (void)!::read(go_[0], &c, 1);
        });
    }
    // In the parent, once the child is forked: its own ends closed, so that a child that
    // dies before the seam ends the wait below.
    void parent_side() {
        ::close(std::exchange(reached_[1], -1));
        ::close(std::exchange(go_[0], -1));
    }
    bool reached() {
        char c = 0;
        return ::read(reached_[0], &c, 1) == 1;
    }
    void go() { (void)!::write(go_[1], "g", 1); }

private:
    std::array<int, 2> reached_{-1, -1};
    std::array<int, 2> go_{-1, -1};
    bool passed_ = false;
};

// Removes the lock file a writer has just locked (the seam's detail is its path).
void delete_lock_file(std::string_view lock_path) { ::unlink(std::string(lock_path).c_str()); }

bool exited_zero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The session after the race: one chain line for each allowed action, in seq order and
// linked, that verifies; the cursor settled on its end, or absent with an empty chain.
void expect_one_line_per_allowed_action(const Project& p, const std::string& session, std::size_t allowed) {
    const SessionFiles files = p.files(session);
    auto chain = read_session_chain(p.chains(), session).value();
    ASSERT_EQ(chain.size(), allowed);
    const CursorState cursor = load_cursor_state(files).value();
    EXPECT_FALSE(cursor.pending_push.has_value());
    pipeline_test::expect_chain_matches_cursor(chain, cursor);
    if (allowed == 0) {
        EXPECT_FALSE(fs::exists(files.cursor_path));
        EXPECT_EQ(read_text(files.chain_path()), "");
    } else {
        EXPECT_TRUE(ozra::protocol::verify_session_receipt_chain(chain).is<ozra::protocol::ChainOutcome::Valid>());
    }
    auto audit = verify_audit_log(read_text(p.dir / "ozra-local-data/audit.jsonl"));
    EXPECT_EQ(audit ? audit->next_seq : 0, allowed);
}

enum class Race {
    // The first writer holds the session (lock file and chain) when its lock file is
    // deleted: the second makes a new lock file and waits on the chain file.
    HolderOfTheSession,
    // The lock file is deleted once the first writer has locked it, before either writer
    // has a chain file: both make it (one creates, the other opens it) and take its lock
    // in turn.
    BothBeforeTheChain,
};

using RaceCase = std::tuple<Race, const char*, Outcome, Outcome>;

class FirstWriters : public ::testing::TestWithParam<RaceCase> {};

TEST_P(FirstWriters, TakeTurnsWhenTheLockFileIsDeleted) {
    if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see a waiter";
    const auto [race, mode, first_outcome, second_outcome] = GetParam();
    Project p;
    const std::string session = "trip-1";
    const std::string first_input = action(first_outcome, session, mode, "first");
    const std::string second_input = action(second_outcome, session, mode, "second");

    Stop first_stop;
    const pid_t first = pipeline_test::start_child([&] {
        first_stop.arm(race == Race::HolderOfTheSession ? "session-locked" : "session-lock-file-locked",
                       delete_lock_file);
        return p.run(first_input, first_outcome);
    });
    first_stop.parent_side();
    ASSERT_TRUE(first_stop.reached());

    Stop second_stop;
    const pid_t second = pipeline_test::start_child([&] {
        if (race == Race::BothBeforeTheChain) second_stop.arm("session-lock-file-locked");
        return p.run(second_input, second_outcome);
    });
    second_stop.parent_side();
    if (race == Race::HolderOfTheSession) {
        // The second writer made a lock file of its own, and waits on the chain file.
        EXPECT_TRUE(eventually([&] { return flock_waiter_on(inode_of(p.files(session).chain_path())); }));
        EXPECT_EQ(::waitpid(second, nullptr, WNOHANG), 0) << "the second writer did not wait";
    } else {
        ASSERT_TRUE(second_stop.reached());
        second_stop.go();
    }
    first_stop.go();
    EXPECT_TRUE(exited_zero(pipeline_test::wait_child(first)));
    EXPECT_TRUE(exited_zero(pipeline_test::wait_child(second)));

    const std::size_t allowed =
        (first_outcome == Outcome::Allowed ? 1u : 0u) + (second_outcome == Outcome::Allowed ? 1u : 0u);
    expect_one_line_per_allowed_action(p, session, allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Process, FirstWriters,
    ::testing::Combine(::testing::Values(Race::HolderOfTheSession, Race::BothBeforeTheChain),
                       ::testing::Values("destructive", "commit_and_reveal"),
                       ::testing::Values(Outcome::Allowed, Outcome::Suspended),
                       ::testing::Values(Outcome::Allowed, Outcome::Suspended)),
    [](const auto& info) {
        const RaceCase& c = info.param;
        return std::string(std::get<0>(c) == Race::HolderOfTheSession ? "Holder" : "BothBefore") + "_" +
               std::get<1>(c) + "_" + status_of(std::get<2>(c)) + "_then_" + status_of(std::get<3>(c));
    });

// A session's first action, allowed or suspended, runs to its end while a call of another
// session that has no chain line yet holds its session: no call holds more than its own
// session for longer than making its chain file takes.
TEST(FirstAction, WaitsForNoOtherSession) {
    for (const Outcome held : {Outcome::Allowed, Outcome::Suspended}) {
        for (const Outcome outcome : {Outcome::Allowed, Outcome::Suspended}) {
            SCOPED_TRACE(std::string(status_of(held)) + " call held, " + status_of(outcome) + " first action");
            Project p;
            Stop stop;
            const pid_t holder = pipeline_test::start_child([&] {
                stop.arm("session-locked");
                return p.run(action(held, "held", "destructive", "held"), held);
            });
            stop.parent_side();
            ASSERT_TRUE(stop.reached());
            const pid_t other = pipeline_test::start_child(
                [&] { return p.run(action(outcome, "other", "destructive", "other"), outcome); });
            int status = 0;
            const bool ended = eventually([&] { return ::waitpid(other, &status, WNOHANG) == other; });
            EXPECT_TRUE(ended) << "the first action of another session waited for the held call";
            stop.go();
            EXPECT_TRUE(exited_zero(pipeline_test::wait_child(holder)));
            if (!ended) status = pipeline_test::wait_child(other);
            EXPECT_TRUE(exited_zero(status));
        }
    }
}

}  // namespace
