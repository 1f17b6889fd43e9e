// `process` end to end from a project folder: a kill -9 at each crash point of its commit
// leaves the session settled or refusing, and the deepest `fields` it accepts can be read
// back from the chain line, a staged cursor and an array of receipts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/audit_log.hpp"
#include "pipeline/chain_file.hpp"
#include "pipeline/process.hpp"
#include "pipeline/process_input.hpp"
#include "pipeline/session_files.hpp"
#include "pipeline_test_support.hpp"
#include "platform/fault_points.hpp"
#include "records/receipt_envelope.hpp"

namespace {

using namespace ozra::pipeline;
using pipeline_test::MemoryScratchDir;
using pipeline_test::read_text;
using pipeline_test::write_text;
namespace fault = ozra::platform::fault;
namespace records = ozra::records;

// This policy has one enabled rule allowing any subject's tool_call in any scope, so every run
// below passes the gate and reaches the commit.
constexpr const char* kAllowPolicy =
    "[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
    "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n";

// A scratch project folder holding a 32-byte key seed (every byte 3) and the policy. process
// writes its data under ozra-local-data, which chains() and audit() name.
struct Project {
    MemoryScratchDir dir;
    Project() {
        std::array<std::uint8_t, 32> seed{};
        seed.fill(3);
        write_text(dir / "key.seed", std::string(seed.begin(), seed.end()));
        write_text(dir / "ozra.toml", kAllowPolicy);
    }
    std::string chains() const { return dir / "ozra-local-data/chains"; }
    std::string audit() const { return dir / "ozra-local-data/audit.jsonl"; }

    // Builds a tool_call input for the given session and fields and runs process on it against the
    // project folder. The same fields sent again in the same session are a repeat action.
    std::expected<std::string, CallFailure> run(const std::string& fields = R"({"q":"x"})",
                                                const std::string& session = "sess") const {
        const std::string input = R"({"verb":"tool_call","tool_name":"t","workflow":"wf","account":"a",)"
                                  R"("session_id":")" + session + R"(","fields":)" +
                                  fields + "}";
        return process(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), dir.path());
    }
};

class ProcessCrash : public ::testing::TestWithParam<std::pair<const char*, int>> {};

// The first run settles a session with one link. A child then arms a crash point, sends a
// different action, and must die there by SIGKILL.
TEST_P(ProcessCrash, LeavesASettledOrRefusingSession) {
    Project p;
    ASSERT_TRUE(p.run().has_value());
    const int status = pipeline_test::run_child([&] {
        fault::arm_crash(GetParam().first, GetParam().second);
        return p.run(R"({"q":"y"})").has_value() ? 0 : 1;  // another action: a repeat is refused
    });
    // A child that returned instead of dying never reached the armed point, so the case would
    // prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the crash point was not reached";

    // The audit log must still open after the crash, whichever step was cut short.
    ASSERT_TRUE(AuditLogSink::open(p.audit()).has_value());
    const SessionFiles files = cursor_path(p.chains(), "sess").value();
    const CursorState cursor = load_cursor_state(files).value();
    // With a receipt left staged, the next action is refused with the exact message, and neither
    // the cursor nor the chain changes by a byte.
    if (cursor.pending_push) {
        const std::string cursor_bytes = read_text(files.cursor_path);
        const std::string chain_bytes = read_text(files.chain_path());
        auto refused = p.run();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, "pipeline process: session chain bind failed: an uncommitted pending_push "
                                           "already exists at " + files.cursor_path + "; recover it first");
        EXPECT_EQ(read_text(files.cursor_path), cursor_bytes);
        EXPECT_EQ(read_text(files.chain_path()), chain_bytes);
        return;
    }
    // Otherwise the chain and the cursor agree, and the session takes a new action ("z", not a
    // repeat) and still agrees afterwards.
    pipeline_test::expect_chain_matches_cursor(read_session_chain(p.chains(), "sess").value(), cursor);
    ASSERT_TRUE(p.run(R"({"q":"z"})").has_value());
    pipeline_test::expect_chain_matches_cursor(read_session_chain(p.chains(), "sess").value(),
                                               load_cursor_state(files).value());
}

// Each pair names a crash point and which hit of it kills the child. The temp-write and rename
// points are reached twice in one commit, and both hits are covered.
INSTANTIATE_TEST_SUITE_P(Commit, ProcessCrash,
                         ::testing::Values(std::pair{"audit-synced", 1}, std::pair{"cursor-temp-written", 1},
                                           std::pair{"cursor-renamed", 1}, std::pair{"cursor-staged", 1},
                                           std::pair{"chain-line-written", 1}, std::pair{"chain-line-synced", 1},
                                           std::pair{"cursor-temp-written", 2}, std::pair{"cursor-renamed", 2},
                                           std::pair{"cursor-cleared", 1}));

// `depth` levels of arrays under the member "deep".
std::string nested_fields(int depth) {
    // The whole input holds depth + 2 levels: the input object, the fields object and the depth
    // arrays.
    return R"({"deep":)" + std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']') + "}";
}

TEST(ProcessNesting, TheDeepestAcceptedFieldsReadBackFromChainCursorAndReceiptArray) {
    // The deepest fields the input reader takes (the input and its fields object are two
    // of its levels); one more is refused before any file is touched.
    const auto reads = [](int depth) {
        const std::string input = R"({"verb":"tool_call","tool_name":"t","workflow":"wf","account":"a","fields":)" +
                                  nested_fields(depth) + "}";
        return read_process_input_json(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()))
            .has_value();
    };
    // The loop counts down from the limit to the deepest depth the reader takes, rather than
    // fixing that depth, and only asks that it lie within five of the limit.
    int deepest = kProcessInputNestingLimit;
    while (deepest > 0 && !reads(deepest)) --deepest;
    ASSERT_GT(deepest, kProcessInputNestingLimit - 5);
    Project p;
    // One level deeper is bad input and is refused before process makes its data folder, which
    // therefore must not exist.
    auto refused = p.run(nested_fields(deepest + 1));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().bad_input);
    EXPECT_NE(refused.error().message.find("recursion limit exceeded"), std::string::npos) << refused.error().message;
    EXPECT_FALSE(std::filesystem::exists(p.dir / "ozra-local-data"));

    auto first = p.run(nested_fields(deepest));
    ASSERT_TRUE(first.has_value()) << first.error().message;
    auto chain = read_session_chain(p.chains(), "sess");
    ASSERT_TRUE(chain.has_value()) << chain.error();
    ASSERT_EQ(chain->size(), 1u);
    // Wrapping the stored receipt in an array adds one more level, and the receipt list reader
    // must still take it.
    const std::string line = records::write_action_receipt_json(chain->front());
    const std::string array = "[" + line + "]";
    EXPECT_TRUE(records::read_action_receipt_list_json(
                    std::span(reinterpret_cast<const std::uint8_t*>(array.data()), array.size()))
                    .has_value());

    // Stopped between staging and clearing, the cursor holds the receipt and still reads.
    const int status = pipeline_test::run_child([&] {
        // Dying once the cursor is staged leaves this receipt in session "other"'s cursor, and
        // that cursor must still load at this depth.
        fault::arm_crash("cursor-staged", 1);
        return p.run(nested_fields(deepest), "other").has_value() ? 0 : 1;  // its own session: no repeat
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    auto cursor = load_cursor_state(cursor_path(p.chains(), "other").value());
    ASSERT_TRUE(cursor.has_value()) << cursor.error().text();
    ASSERT_TRUE(cursor->pending_push.has_value());
    // The staged fields equal the chain's, so reading the deep fields back through the cursor
    // loses nothing.
    EXPECT_EQ(cursor->pending_push->content.action.fields, chain->front().content.action.fields);
}

}  // namespace
