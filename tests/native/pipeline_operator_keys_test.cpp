// A decision key held against the operator keys of every session of a project, with faults
// injected where another session's files are looked at: a length lookup that fails, files
// that grow while they are read, and a helper thread whose allocation fails. Session A shows
// P2 in the operator's role (P2 parked its action); the decision is on session B, parked by
// the project's operator key.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/blake3_digest.hpp"
#include "keys/project_keys.hpp"
#include "pipeline/chain_file.hpp"
#include "pipeline/decision_link.hpp"
#include "pipeline/lifecycle_session.hpp"
#include "pipeline/suspension_link.hpp"
#include "pipeline_test_support.hpp"
#include "platform/fault_points.hpp"
#include "platform/path.hpp"

namespace {

using namespace ozra;
namespace fault = platform::fault;
namespace fs = std::filesystem;

constexpr std::string_view kInput =
    R"({"verb":"tool_call","tool_name":"shell","workflow":"wf","account":"acct","fields":{"cmd":"ls"},"reclassify":false})";
constexpr std::uint8_t kOperator = 7;
constexpr std::uint8_t kP2 = 11;
constexpr std::uint8_t kOwnSeed = 13;  // a decision key of its own

std::string seed_of(std::uint8_t fill) { return std::string(32, static_cast<char>(fill)); }

std::string public_key_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(fill);
    return keys::Ed25519Signer::from_seed(seed).public_key_b64();
}

class OperatorKeysOfTheProject : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(keys::local_data_path(root()));
        park_by(kP2, "A");
        park_by(kOperator, "B");
        use_decision_key(kP2);
    }
    void TearDown() override { fault::disarm(); }

    const std::string& root() const { return dir_.path(); }
    std::string chains() const { return pipeline::chains_dir_of(root()); }
    std::string chain_path(std::string_view session) const { return pipeline::chain_file_path(chains(), session); }
    std::string chain_name(std::string_view session) const { return fs::path(chain_path(session)).filename(); }
    std::string kept_path() const { return platform::join_path(chains(), "operator-keys.index.json"); }

    void park_by(std::uint8_t seed, std::string_view session) {
        pipeline_test::write_text(keys::identity_key_path(root()), seed_of(seed));
        const std::string_view input = kInput;
        const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(input.data()), input.size()};
        pipeline::SuspendRequest request{bytes, root(), session, "2d", "2026-06-01T00:00:00Z", "deny",
                                         "none", {}, std::nullopt};
        ASSERT_TRUE(pipeline::suspend_action(request).has_value());
        pipeline_test::write_text(keys::identity_key_path(root()), seed_of(kOperator));
    }
    void use_decision_key(std::uint8_t seed) {
        pipeline_test::write_text(keys::decision_key_path(root()), seed_of(seed));
    }

    std::expected<void, std::string> decide(std::string_view session = "B") {
        return pipeline::append_decision(root(), session, "denied", std::nullopt, std::nullopt);
    }

    std::string operator_refusal(std::uint8_t seed) const {
        return "load decision key: the decision key is the operator's own key `" + public_key_of(seed) +
               "`, and the operator may not decide on its own actions: give " +
               platform::display_path(keys::decision_key_path(root())) + " a seed of its own";
    }

    // The occurrence of A's length lookup among a check's, which go in the order of the chains'
    // names.
    int lookup_of(std::string_view session) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(chains()))
            if (entry.path().extension() == ".jsonl") names.push_back(entry.path().filename());
        std::ranges::sort(names);
        return static_cast<int>(std::ranges::find(names, chain_name(session)) - names.begin()) + 1;
    }

    pipeline_test::MemoryScratchDir dir_;
};

TEST_F(OperatorKeysOfTheProject, AFailedLengthLookupIsNeverAChainWithoutKeys) {
    // Never read: the decision is refused, naming the chain, and nothing is written.
    const std::string before = pipeline_test::read_text(chain_path("B"));
    fault::arm_error(fault::Op::Stat, EIO, lookup_of("A"));
    auto refused = decide();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "load decision key: cannot read " + platform::display_path(chain_path("A")) +
                                   " for the keys the operator held: Input/output error (os error 5)");
    EXPECT_EQ(pipeline_test::read_text(chain_path("B")), before);

    // Read once, its keys kept: a failed lookup counts them as they were read.
    use_decision_key(kOwnSeed);
    park_by(kOperator, "C");
    ASSERT_TRUE(decide("C").has_value());
    use_decision_key(kP2);
    fault::arm_error(fault::Op::Stat, EIO, lookup_of("A"));
    refused = decide();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), operator_refusal(kP2));
    EXPECT_EQ(pipeline_test::read_text(chain_path("B")), before);
}

TEST_F(OperatorKeysOfTheProject, FilesGrownWhileReadAreReadNoFurtherThanTheyWereLookedUp) {
    // A parked by the operator key, with no chain index, and a link P2 signed (session D's, of
    // another project) appended to it just after its length was looked up: the check reads
    // A as long as it was then, and the next check reads the rest.
    pipeline_test::MemoryScratchDir elsewhere;
    std::string by_p2;
    {
        fs::create_directories(keys::local_data_path(elsewhere.path()));
        pipeline_test::write_text(keys::identity_key_path(elsewhere.path()), seed_of(kP2));
        const std::string_view input = kInput;
        pipeline::SuspendRequest request{{reinterpret_cast<const std::uint8_t*>(input.data()), input.size()},
                                         elsewhere.path(), "D", "2d", "2026-06-01T00:00:00Z", "deny", "none", {},
                                         std::nullopt};
        ASSERT_TRUE(pipeline::suspend_action(request).has_value());
        by_p2 = pipeline_test::read_text(pipeline::chain_file_path(pipeline::chains_dir_of(elsewhere.path()), "D"));
    }
    const fs::path a = chain_path("A");
    for (const char* extension : {".jsonl", ".json", ".index.json"}) fs::remove(fs::path(a).replace_extension(extension));
    park_by(kOperator, "A");
    fs::remove(fs::path(a).replace_extension(".index.json"));
    const std::string a_name = chain_name("A");
    bool grown_once = false;
    fault::arm_seam("chain-length-looked-up", [&](std::string_view file) {
        if (file != a_name || std::exchange(grown_once, true)) return;
        std::ofstream(a, std::ios::binary | std::ios::app) << by_p2;
    });
    ASSERT_TRUE(decide().has_value());
    park_by(kOperator, "C");
    auto refused = decide("C");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), operator_refusal(kP2));

    // The kept file grown just after its size was looked up: the bytes it had then are read,
    // and serve (it is not written again). Each check leaves out its own session, which the
    // next check of another session then reads and keeps: G's check finds every other chain
    // kept.
    use_decision_key(kOwnSeed);
    fault::arm_seam("chain-length-looked-up", nullptr);
    for (const char* session : {"E", "F", "G"}) park_by(kOperator, session);
    ASSERT_TRUE(decide("E").has_value());
    ASSERT_TRUE(decide("F").has_value());
    fault::arm_seam("digested-file-sized", [&](std::string_view name) {
        if (name == "operator-keys.index.json") std::ofstream(kept_path(), std::ios::binary | std::ios::app) << "x";
    });
    const auto grown = fs::file_size(kept_path()) + 1;
    ASSERT_TRUE(decide("G").has_value());
    EXPECT_EQ(fs::file_size(kept_path()), grown);
}

enum class Fails { OnEveryHelper, OnTheCaller };

class ManySessions : public OperatorKeysOfTheProject, public ::testing::WithParamInterface<Fails> {};

TEST_P(ManySessions, AnAllocationThatFailsOnAThreadEndsNothing) {
    // Enough chains that their lengths are looked up on several threads (the others empty).
    for (int n = 0; n < 300; ++n)
        pipeline_test::write_text(platform::join_path(chains(), crypto::blake3_hex(std::to_string(n)) + ".jsonl"), "");
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> thrown = 0;
    fault::arm_seam("chain-length-looked-up", [&](std::string_view) {
        if ((std::this_thread::get_id() == caller) == (GetParam() == Fails::OnTheCaller)) {
            ++thrown;
            throw std::bad_alloc();
        }
    });
    if (GetParam() == Fails::OnTheCaller) {
        // The caller's failure leaves the call once every helper is joined.
        EXPECT_THROW((void)decide(), std::bad_alloc);
        EXPECT_EQ(thrown, 1);
        return;
    }
    // Each share a helper failed is looked up again on the caller's thread: A counts.
    auto refused = decide();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), operator_refusal(kP2));
    EXPECT_EQ(thrown, 2);
}

INSTANTIATE_TEST_SUITE_P(Fails, ManySessions, ::testing::Values(Fails::OnEveryHelper, Fails::OnTheCaller),
                         [](const auto& info) {
                             return info.param == Fails::OnEveryHelper ? std::string("OnEveryHelper")
                                                                       : std::string("OnTheCaller");
                         });

}  // namespace
