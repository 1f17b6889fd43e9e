// The chain index cut short at each of its writes: a kill -9 in a forked child at each point
// where `process` or a lifecycle writer appends to the index, cuts a torn end from it or
// writes it afresh, and a full disk (or a failed cut) at those writes in this process. The
// call itself is not changed by any of it (the index is written after the chain), and every
// later call gives the answers a chain without an index gives: the actions the session holds
// are refused, naming their links, a new one goes in, and the index the next call leaves
// agrees with the chain, spec by spec.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "pipeline/chain_file.hpp"
#include "pipeline/chain_index.hpp"
#include "pipeline/chain_operator_keys.hpp"
#include "pipeline/process.hpp"
#include "pipeline/session_files.hpp"
#include "pipeline/suspension_link.hpp"
#include "pipeline_test_support.hpp"
#include "platform/fault_points.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/session_chain.hpp"

namespace {

using namespace ozra::pipeline;
using pipeline_test::MemoryScratchDir;
using pipeline_test::write_text;
namespace fault = ozra::platform::fault;
namespace fs = std::filesystem;

constexpr const char* kAllowPolicy =
    "[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
    "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n";
constexpr const char* kSession = "sess";

std::string refusal(int seq, int holding) {
    return "pipeline process: session chain would not verify: IllegalTransition { seq: " + std::to_string(seq) +
           ", detail: \"Action follows a fast `action`; only a single `completed` may follow the fast allow path\" }; "
           "this session already holds this action (its link at seq " +
           std::to_string(holding) +
           "): if a crash cut short the call that sent it, act on that link, its answer, and do not send it again; "
           "otherwise give it its own session_id";
}

struct Project {
    MemoryScratchDir dir;

    Project() {
        write_text(dir / "key.seed", std::string(32, '\x07'));
        write_text(dir / "ozra.toml", kAllowPolicy);
    }
    std::string chains() const { return dir / "ozra-local-data/chains"; }
    std::string index_path() const { return chains() + "/" + session_key_hex(kSession) + ".index.json"; }

    // `process` of an allowed action: "" when it was allowed, else the failure.
    std::string act(const std::string& cmd) const {
        const std::string input = R"({"verb":"tool_call","tool_name":"shell","workflow":"wf","account":"acct",)"
                                  R"("session_id":"sess","fields":{"cmd":")" +
                                  cmd + R"("}})";
        auto out = process(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), dir.path());
        return out ? "" : out.error().message;
    }

    // process_suspend of the action: "" when it was parked, else the failure.
    std::string park(const std::string& cmd) const {
        const std::string input = R"({"verb":"tool_call","tool_name":"shell","workflow":"wf","account":"acct",)"
                                  R"("reclassify":false,"fields":{"cmd":")" +
                                  cmd + R"("}})";
        const SuspendRequest request{std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()),
                                     dir.path(),
                                     kSession,
                                     "2d",
                                     "2099-01-01T00:00:00Z",
                                     "deny",
                                     "none",
                                     {},
                                     std::nullopt};
        auto out = suspend_action(request);
        return out ? "" : out.error().message;
    }

    // The index agrees with the chain: its commit names the whole file, and it gives every
    // action spec's latest kind, none for a spec the chain lacks, and the chain's operator keys.
    void expect_index_matches_chain() const {
        const auto chain = read_session_chain(chains(), kSession).value();
        ASSERT_FALSE(chain.empty());
        EXPECT_TRUE(ozra::protocol::verify_session_receipt_chain(chain).is<ozra::protocol::ChainOutcome::Valid>());
        const auto folder = ozra::platform::open_own_folder(chains()).value();
        auto index = ChainIndexFile::open(folder, session_key_hex(kSession), false);
        ASSERT_TRUE(index.has_value());
        const ChainIndexCommit& commit = index->commit();
        EXPECT_EQ(commit.chain_length, fs::file_size(chains() + "/" + session_key_hex(kSession) + ".jsonl"));
        EXPECT_EQ(commit.links, chain.size());
        EXPECT_EQ(commit.last_link, ozra::protocol::receipt_link_hash(chain.back().content));
        std::map<std::string, ozra::records::ReceiptKind> latest;
        ChainOperatorKeys keys;
        for (const auto& link : chain) {
            latest.insert_or_assign(ozra::protocol::action_spec_hash(link.content), ozra::records::receipt_kind(link.content));
            keys.take(link, ozra::protocol::check_session_receipt(link));
        }
        for (const auto& [spec, kind] : latest) EXPECT_EQ(index->latest_kind(spec).value(), kind) << spec;
        EXPECT_EQ(index->latest_kind(std::string(64, 'f')).value(), std::nullopt);
        EXPECT_EQ(index->operator_keys().value(), keys.keys());
    }

    // What every later call answers: the actions of the first three links and `committed` (the
    // cut call's own, at seq 3) are refused, naming their links; a new action goes in at seq 4;
    // the index the calls leave agrees with the chain.
    void expect_answers_after(const std::string& committed) const {
        EXPECT_EQ(act("a"), refusal(4, 0));
        EXPECT_EQ(act("c"), refusal(4, 2));
        if (committed == "d") EXPECT_EQ(act("d"), refusal(4, 3));
        EXPECT_EQ(act("e"), "");
        EXPECT_EQ(act("e"), refusal(5, 4));
        if (committed == "p")
            EXPECT_EQ(park("p"),
                      "suspend: session chain would not verify: IllegalTransition { seq: 5, detail: \"a second "
                      "`suspended` for an action spec already in flight\" }");
        expect_index_matches_chain();
    }
};

// How the index stands before the call is cut short: as the calls before left it, torn at its
// end, or missing (so that the call writes it afresh).
enum class Before { AsLeft, Torn, Missing };

void prepare(Project& p, Before before) {
    for (const char* cmd : {"a", "b", "c"}) ASSERT_EQ(p.act(cmd), "");
    if (before == Before::Torn) {
        std::ofstream(p.index_path(), std::ios::binary | std::ios::app) << R"({"spec":"57)";
    } else if (before == Before::Missing) {
        fs::remove(p.index_path());
    }
}

struct IndexCrash {
    const char* name;
    const char* point;
    Before before;
    const char* cmd;  // "d": process; "p": process_suspend
};

class ChainIndexCrash : public ::testing::TestWithParam<IndexCrash> {};

TEST_P(ChainIndexCrash, LaterCallsGiveTheAnswersOfTheChain) {
    Project p;
    prepare(p, GetParam().before);
    const std::string cmd = GetParam().cmd;
    const int status = pipeline_test::run_child([&] {
        fault::arm_crash(GetParam().point);
        return (cmd == "p" ? p.park(cmd) : p.act(cmd)).empty() ? 0 : 1;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the crash point was not reached";
    p.expect_answers_after(cmd);
}

INSTANTIATE_TEST_SUITE_P(
    Kills, ChainIndexCrash,
    ::testing::Values(IndexCrash{"ProcessAppended", "chain-index-appended", Before::AsLeft, "d"},
                      IndexCrash{"ProcessTornEndCut", "chain-index-cut", Before::Torn, "d"},
                      IndexCrash{"ProcessTornEndAppended", "chain-index-appended", Before::Torn, "d"},
                      IndexCrash{"ProcessAfreshTempWritten", "chain-index-temp-written", Before::Missing, "d"},
                      IndexCrash{"ProcessAfreshRenamed", "chain-index-renamed", Before::Missing, "d"},
                      IndexCrash{"SuspendAppended", "chain-index-appended", Before::AsLeft, "p"},
                      IndexCrash{"SuspendTornEndCut", "chain-index-cut", Before::Torn, "p"},
                      IndexCrash{"SuspendAfreshTempWritten", "chain-index-temp-written", Before::Missing, "p"},
                      IndexCrash{"SuspendAfreshRenamed", "chain-index-renamed", Before::Missing, "p"}),
    [](const auto& info) { return std::string(info.param.name); });

struct IndexFault {
    const char* name;
    fault::Op op;
    int error;
    Before before;
    const char* cmd;
};

class ChainIndexFault : public ::testing::TestWithParam<IndexFault> {};

// The write of the index's bytes fails (the disk is full), or the cut of its torn end does:
// the call's answer stands, nothing of the index's own temporary file is left, and the next
// calls take the index from where it stood, or check the chain in full.
TEST_P(ChainIndexFault, TheCallStandsAndLaterCallsGiveTheAnswersOfTheChain) {
    Project p;
    prepare(p, GetParam().before);
    const std::string cmd = GetParam().cmd;
    if (GetParam().op == fault::Op::Write) {
        fault::arm_seam("chain-index-writing", [](std::string_view) { fault::arm_error(fault::Op::Write, ENOSPC); });
    } else {
        fault::arm_error(GetParam().op, GetParam().error);
    }
    const std::string answer = cmd == "p" ? p.park(cmd) : p.act(cmd);
    fault::disarm();
    EXPECT_EQ(answer, "");
    for (const auto& entry : fs::directory_iterator(p.chains()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    p.expect_answers_after(cmd);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ChainIndexFault,
    ::testing::Values(IndexFault{"ProcessAppendNoSpace", fault::Op::Write, ENOSPC, Before::AsLeft, "d"},
                      IndexFault{"ProcessAfreshNoSpace", fault::Op::Write, ENOSPC, Before::Missing, "d"},
                      IndexFault{"ProcessTornEndNotCut", fault::Op::Truncate, EIO, Before::Torn, "d"},
                      IndexFault{"SuspendAppendNoSpace", fault::Op::Write, ENOSPC, Before::AsLeft, "p"},
                      IndexFault{"SuspendAfreshNoSpace", fault::Op::Write, ENOSPC, Before::Missing, "p"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
