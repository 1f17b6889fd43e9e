// One action sent by many processes at once to one session: the session lock puts them in
// a row, the first records it and every later one finds it in the chain and is refused, so
// the session chain and the audit log hold it once and the chain still verifies.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <string>

#include "pipeline/chain_file.hpp"
#include "pipeline/process.hpp"
#include "pipeline/session_files.hpp"
#include "pipeline_test_support.hpp"
#include "protocol/session_chain.hpp"

namespace {

using namespace ozra::pipeline;
using pipeline_test::MemoryScratchDir;
using pipeline_test::read_text;
using pipeline_test::write_text;

constexpr const char* kAllowPolicy =
    "[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
    "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n";

// Every racer but the first must get exactly this refusal. Its identical action would follow the
// recorded one at seq 1 and fail chain verification. A racer ending any other way exits 2 and
// breaks the count.
constexpr std::string_view kRefusal =
    "pipeline process: session chain would not verify: IllegalTransition { seq: 1, detail: \"Action follows a fast "
    "`action`; only a single `completed` may follow the fast allow path\" }; this session already holds this action (its "
    "link at seq 0): if a crash cut short the call that sent it, act on that link, its answer, and do not send it again; "
    "otherwise give it its own session_id";

TEST(RepeatedAction, RacingProcessesRecordItOnce) {
    MemoryScratchDir dir;
    std::array<std::uint8_t, 32> seed{};
    seed.fill(3);
    write_text(dir / "key.seed", std::string(seed.begin(), seed.end()));
    write_text(dir / "ozra.toml", kAllowPolicy);
    const std::string input =
        R"({"verb":"tool_call","tool_name":"t","workflow":"wf","account":"a","session_id":"sess","fields":{"q":"x"}})";
    const auto run = [&] {
        return process(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), dir.path());
    };

    constexpr int kRacers = 12;
    // Each child makes the same process call and exits 0 when allowed, 1 on the expected refusal
    // and 2 on any other failure.
    const auto statuses = pipeline_test::race_children(kRacers, [&] {
        auto out = run();
        if (out) return 0;
        return out.error().message == kRefusal ? 1 : 2;
    });
    ASSERT_EQ(statuses.size(), static_cast<std::size_t>(kRacers));
    int allowed = 0;
    int refused = 0;
    for (const int status : statuses) {
        ASSERT_TRUE(WIFEXITED(status));
        allowed += WEXITSTATUS(status) == 0;
        refused += WEXITSTATUS(status) == 1;
    }
    // Exactly one racer records the action and the other eleven are refused.
    EXPECT_EQ(allowed, 1);
    EXPECT_EQ(refused, kRacers - 1);

    const std::string chains = dir / "ozra-local-data/chains";
    // The action is on the chain once, the chain verifies, and the cursor agrees with it. The
    // audit log holds a single line, so no refused racer wrote an entry.
    const auto chain = read_session_chain(chains, "sess").value();
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_TRUE(ozra::protocol::verify_session_receipt_chain(chain).is<ozra::protocol::ChainOutcome::Valid>());
    pipeline_test::expect_chain_matches_cursor(chain, load_cursor_state(cursor_path(chains, "sess").value()).value());
    const std::string audit = read_text(dir / "ozra-local-data/audit.jsonl");
    EXPECT_EQ(std::ranges::count(audit, '\n'), 1);
}

}  // namespace
