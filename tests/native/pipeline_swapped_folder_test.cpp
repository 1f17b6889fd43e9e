// The chains and claims folders swapped for a symbolic link to a folder outside the project
// while a call runs: right after the call opened one of them (each opening in turn), so that
// every later step of the call is made against a path that now leads elsewhere. Nothing may
// be written outside; the call writes into the folder it opened, or refuses cleanly, and the
// session stays whole either way.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys/project_keys.hpp"
#include "pipeline/chain_file.hpp"
#include "pipeline/claim_marker.hpp"
#include "pipeline/decision_link.hpp"
#include "pipeline/lifecycle_session.hpp"
#include "pipeline/process.hpp"
#include "pipeline/resumption.hpp"
#include "pipeline/session_files.hpp"
#include "pipeline/suspension_link.hpp"
#include "pipeline_test_support.hpp"
#include "platform/fault_points.hpp"
#include "protocol/session_chain.hpp"

namespace {

using namespace ozra;
using pipeline::ResumeDecision;
namespace fault = platform::fault;
namespace fs = std::filesystem;

constexpr std::string_view kInput =
    R"({"verb":"tool_call","tool_name":"shell","workflow":"wf","account":"acct","fields":{"cmd":"ls"},"reclassify":false})";
constexpr std::string_view kOtherInput =
    R"({"verb":"tool_call","tool_name":"shell","workflow":"wf","account":"acct","fields":{"cmd":"pwd"},"reclassify":false})";
constexpr std::string_view kSession = "sess-1";
constexpr std::string_view kLinkRefusal = " is a symbolic link, not a directory";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The `nth` opening of `folder` is followed at once by the swap: the folder opened moves
// to "<folder>.opened" and a link to `outside` takes its name. restore() undoes it.
class FolderSwap {
public:
    FolderSwap(std::string folder, std::string outside, int nth)
        : folder_(std::move(folder)), outside_(std::move(outside)), nth_(nth) {
        fault::arm_seam("folder-opened", [this](std::string_view opened) {
            if (opened != folder_ || ++seen_ != nth_) return;
            fs::rename(folder_, opened_path());
            fs::create_directory_symlink(outside_, folder_);
            swapped_ = true;
        });
    }
    ~FolderSwap() { fault::disarm(); }

    bool swapped() const { return swapped_; }
    std::string opened_path() const { return folder_ + ".opened"; }
    void restore() {
        fault::disarm();
        if (!swapped_) return;
        fs::remove(folder_);
        fs::rename(opened_path(), folder_);
    }

private:
    std::string folder_;
    std::string outside_;
    int nth_;
    int seen_ = 0;
    bool swapped_ = false;
};

class SwappedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& key : {keys::identity_key_path(root()), keys::decision_key_path(root())}) {
            fs::create_directories(fs::path(key).parent_path());
            pipeline_test::write_text(key, std::string(32, key == keys::identity_key_path(root()) ? '\7' : '\11'));
        }
        fs::create_directories(outside());
    }

    const std::string& root() const { return dir_.path(); }
    std::string outside() const { return dir_ / "outside"; }
    std::string chains() const { return pipeline::chains_dir_of(root()); }
    std::string claims() const { return pipeline::claims_dir_of(root()); }

    pipeline::LifecycleResult<pipeline::SuspendResult> suspend(std::string_view input = kInput) {
        return pipeline::suspend_action({bytes_of(input), root(), kSession, "2d", "2026-06-01T00:00:00Z", "deny",
                                         "none", bytes_of(""), std::nullopt});
    }
    pipeline::LifecycleResult<pipeline::ResumeAnswer> resume(const std::string& token) {
        return pipeline::resume_action({bytes_of(kInput), root(), kSession, token, bytes_of("")});
    }

    // The chain in `folder`, which must verify and agree with the session's cursor there.
    std::vector<records::ActionReceipt> whole_chain(const std::string& folder) {
        auto chain = pipeline::read_session_chain(folder, kSession).value();
        if (!chain.empty()) {
            EXPECT_TRUE(protocol::verify_session_receipt_chain(chain).is<protocol::ChainOutcome::Valid>());
        }
        auto files = pipeline::cursor_path(folder, kSession).value();
        pipeline_test::expect_chain_matches_cursor(chain, pipeline::load_cursor_state(files).value());
        return chain;
    }

    pipeline_test::MemoryScratchDir dir_;
};

// `process` on a fresh session and on one that holds links, with the chains folder swapped
// right after the call opened it.
TEST_F(SwappedFolder, ProcessCommitsIntoTheChainsFolderItOpened) {
    pipeline_test::write_text(dir_ / "key.seed", std::string(32, '\3'));
    pipeline_test::write_text(dir_ / "ozra.toml",
                              "[[rule]]\nid = 'allow-tools'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
                              "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n");
    const auto run = [&](std::string_view query) {
        const std::string input = R"({"verb":"tool_call","tool_name":"t","workflow":"wf","account":"a",)"
                                  R"("session_id":")" + std::string(kSession) + R"(","fields":{"q":")" +
                                  std::string(query) + R"("}})";
        return pipeline::process(bytes_of(input), root());
    };
    for (const std::size_t links : {0u, 2u}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::to_string(links) + " links, opening " + std::to_string(nth));
            for (const std::string& left : {chains(), chains() + ".opened"}) fs::remove_all(left);
            for (std::size_t i = 0; i < links; ++i) ASSERT_TRUE(run("before " + std::to_string(i)).has_value());
            FolderSwap swap(chains(), outside(), nth);
            auto answer = run("swapped");
            if (!swap.swapped()) {
                ASSERT_TRUE(answer.has_value());
                EXPECT_GE(nth, 2);
                break;
            }
            EXPECT_TRUE(fs::is_empty(outside()));
            ASSERT_TRUE(answer.has_value()) << answer.error().message;
            EXPECT_EQ(whole_chain(swap.opened_path()).size(), links + 1);
            swap.restore();
            ASSERT_TRUE(run("after").has_value());
            EXPECT_EQ(whole_chain(chains()).size(), links + 2);
        }
    }
}

// A suspension on a fresh project (the chain, cursor, lock file and index all made) and on
// a session that holds a link already, with the chains folder swapped after each opening.
TEST_F(SwappedFolder, SuspendWritesIntoTheChainsFolderItOpenedOrRefuses) {
    for (const bool extended : {false, true}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(extended ? "extended" : "fresh") + ", opening " + std::to_string(nth));
            for (const std::string& left : {chains(), chains() + ".opened"}) fs::remove_all(left);
            std::size_t links = 0;
            if (extended) {
                ASSERT_TRUE(suspend().has_value());
                links = 1;
            }
            FolderSwap swap(chains(), outside(), nth);
            auto suspended = suspend(kOtherInput);
            if (!swap.swapped()) {
                ASSERT_TRUE(suspended.has_value());
                EXPECT_GE(nth, 2) << "the chains folder is opened at least once by its check and once for its files";
                break;
            }
            EXPECT_TRUE(fs::is_empty(outside()));
            if (suspended) {
                EXPECT_EQ(whole_chain(swap.opened_path()).size(), links + 1);
            } else {
                EXPECT_NE(suspended.error().message.find(kLinkRefusal), std::string::npos) << suspended.error().message;
                EXPECT_EQ(pipeline::read_session_chain(swap.opened_path(), kSession).value().size(), links);
            }
            swap.restore();
            EXPECT_EQ(whole_chain(chains()).size(), links + (suspended ? 1 : 0));
        }
    }
}

// A resume that fires, with the chains folder or the claims folder swapped after each of
// its openings: the claim marker and the completed link land in the folders opened, or the
// call refuses with nothing claimed; either way the action fires exactly once.
TEST_F(SwappedFolder, ResumeClaimsAndAppendsInTheFoldersItOpenedOrRefuses) {
    for (const bool swap_claims : {false, true}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(swap_claims ? "claims" : "chains") + ", opening " + std::to_string(nth));
            fs::remove_all(fs::path(chains()).parent_path());
            for (const std::string& left : {chains() + ".opened", claims() + ".opened"}) fs::remove_all(left);
            SetUp();
            const auto suspended = suspend().value();
            ASSERT_TRUE(pipeline::append_decision(root(), kSession, "approved", std::nullopt, std::nullopt));
            const std::string folder = swap_claims ? claims() : chains();

            FolderSwap swap(folder, outside(), nth);
            auto answer = resume(suspended.resume_token);
            if (!swap.swapped()) {
                ASSERT_TRUE(answer.has_value());
                EXPECT_EQ(answer->decision, ResumeDecision::Fire);
                EXPECT_GE(nth, 2);
                break;
            }
            EXPECT_TRUE(fs::is_empty(outside()));
            const bool fired = answer && answer->decision == ResumeDecision::Fire;
            if (!fired) {
                ASSERT_FALSE(answer.has_value()) << "answered without an error";
                EXPECT_NE(answer.error().message.find(kLinkRefusal), std::string::npos) << answer.error().message;
            }
            const std::string chain_folder = swap_claims ? chains() : swap.opened_path();
            const std::string claim_folder = swap_claims ? swap.opened_path() : claims();
            EXPECT_EQ(whole_chain(chain_folder).size(), fired ? 3u : 2u);
            EXPECT_EQ(fs::exists(pipeline::claim_marker_path(claim_folder, kSession, suspended.action_spec)), fired);
            swap.restore();
            EXPECT_EQ(resume(suspended.resume_token).value().decision,
                      fired ? ResumeDecision::Replay : ResumeDecision::Fire);
            EXPECT_EQ(whole_chain(chains()).size(), 3u);
        }
    }
}

}  // namespace
