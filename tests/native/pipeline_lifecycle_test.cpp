// The session lifecycle on real project folders: suspend, decide, resume exactly once and
// sweep, with forked processes racing one session and kill -9 at each step of a fire.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "crypto/blake3_digest.hpp"
#include "keys/project_keys.hpp"
#include "pipeline/chain_commit.hpp"
#include "pipeline/chain_file.hpp"
#include "pipeline/claim_marker.hpp"
#include "pipeline/decision_link.hpp"
#include "pipeline/resumption.hpp"
#include "pipeline/suspension_link.hpp"
#include "pipeline/sweep.hpp"
#include "pipeline_test_support.hpp"
#include "platform/fault_points.hpp"
#include "protocol/ed25519_verify.hpp"
#include "protocol/session_chain.hpp"

namespace {

using namespace ozra;
using pipeline::ResumeDecision;
using pipeline::SweepOutcome;
using records::ReceiptKind;
using pipeline_test::MemoryScratchDir;

// The one tool-call input the fixture suspends and resumes; a second suspend of it while its
// action is open is refused, so tests needing two open actions use kOther.
constexpr std::string_view kInput =
    R"({"verb":"tool_call","tool_name":"shell","workflow":"wf","account":"acct","fields":{"cmd":"ls"},"reclassify":false})";
// Every fixture helper acts on this one session, so the chain file, claim markers and sweep all
// concern the same chain.
constexpr std::string_view kSession = "sess-1";

// Views the text as bytes without copying; the span borrows the text, so the text must outlive any
// request built from it, as kInput and string literals do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes a 32-byte seed made of one repeated byte (fill 7 gives 32 bytes of 0x07), creating the
// key's folder first because a fresh scratch root has none.
void write_seed(const std::string& path, std::uint8_t fill) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    pipeline_test::write_text(path, std::string(32, static_cast<char>(fill)));
}

// True only for a Valid outcome over the whole chain, so any other outcome fails the check.
bool verifies(const std::vector<records::ActionReceipt>& chain) {
    return protocol::verify_session_receipt_chain(chain).is<protocol::ChainOutcome::Valid>();
}

// Each test gets a fresh scratch root with an identity seed and a separate decision seed; helpers
// fix the session and input so tests read as lifecycle steps.
class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        // The identity key signs suspended and completed links; the signature checks below expect
        // it to be pipeline_test::operator_key().
        write_seed(keys::identity_key_path(root()), 7);
        // Decisions are signed with this seed, which differs from the identity seed because a
        // decision key equal to the operator's own key is refused.
        write_seed(keys::decision_key_path(root()), 9);
    }

    const std::string& root() const { return dir_.path(); }
    std::string chains() const { return pipeline::chains_dir_of(root()); }
    // value() throws when the chain cannot be read, so calling this before any suspend fails the
    // test.
    std::vector<records::ActionReceipt> chain() const {
        return pipeline::read_session_chain(chains(), kSession).value();
    }
    // The raw file text, so a refused write can be shown to leave the file byte for byte
    // unchanged.
    std::string chain_bytes() const { return pipeline_test::read_text(pipeline::chain_file_path(chains(), kSession)); }

    // Defaults: no residency scheme, an empty blob, deny on timeout, and an expiry the sweep tests
    // place `now` on both sides of.
    pipeline::LifecycleResult<pipeline::SuspendResult> suspend(std::string_view scheme = "none",
                                                              std::string_view blob = "",
                                                              std::string_view on_timeout = "deny",
                                                              std::string_view expires = "2026-06-01T00:00:00Z") {
        pipeline::SuspendRequest request{bytes_of(kInput), root(), kSession, "2d", expires, on_timeout,
                                         scheme,           bytes_of(blob), std::nullopt};
        return pipeline::suspend_action(request);
    }

    // Only the plain token comes back to the caller; the chain keeps just its blake3 hash.
    std::string token() { return suspend().value().resume_token; }

    void decide(std::string_view kind) {
        // A fatal assertion inside a helper returns only from the helper, so the calling test goes
        // on after a failed decision.
        ASSERT_TRUE(pipeline::append_decision(root(), kSession, kind, std::nullopt, std::nullopt));
    }

    pipeline::LifecycleResult<pipeline::ResumeAnswer> resume(const std::string& token, std::string_view blob = "") {
        pipeline::ResumeRequest request{bytes_of(kInput), root(), kSession, token, bytes_of(blob)};
        return pipeline::resume_action(request);
    }

    // value() throws on an error result; where an error is expected, tests call resume() and read
    // error() instead.
    ResumeDecision decision(const std::string& token, std::string_view blob = "") {
        return resume(token, blob).value().decision;
    }

    pipeline::LifecycleResult<SweepOutcome> sweep(std::string_view now, bool consent = false) {
        // The reason "timeout" is what the sweep writes on the decision link; consent is the
        // explicit opt-in that auto_approve asks for.
        return pipeline::sweep_session({root(), kSession, now, "timeout", consent});
    }

    std::size_t markers() const {
        const std::string claims = pipeline::claims_dir_of(root());
        // No claims folder means no claim was ever made, so the count is 0 rather than a
        // directory_iterator error.
        if (!std::filesystem::exists(claims)) return 0;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(claims), {}));
    }

    MemoryScratchDir dir_;
};

TEST_F(Lifecycle, SuspendedLinkIsSignedByTheIdentityUnderTheSuspendDomain) {
    auto result = suspend().value();
    const auto links = chain();
    ASSERT_EQ(links.size(), 1u);
    const auto& c = links[0].content;
    EXPECT_EQ(c.kind, ReceiptKind::Suspended);
    EXPECT_EQ(c.seq, 0u);
    // The first link starts the chain at seq 0 with no predecessor hash.
    EXPECT_FALSE(c.prev_receipt_hash.has_value());
    // Only the blake3 hex of the token is stored, so reading the chain does not reveal a token
    // that would resume the action.
    EXPECT_EQ(c.suspension->resume_token_hash, crypto::blake3_hex(result.resume_token));
    EXPECT_EQ(c.suspension->policy.rule, "ToolCall gate");
    // The spec handed back equals the hash recomputed from the stored content, which is how later
    // links are matched to this action.
    EXPECT_EQ(result.action_spec, protocol::action_spec_hash(c));
    EXPECT_EQ(result.chain_path, pipeline::chain_file_path(chains(), kSession));
    ASSERT_EQ(links[0].signatures.size(), 1u);
    // The signed message is the suspend domain prefix followed by the canonical content bytes;
    // verifying this rebuilt message pins that layout.
    std::string message(protocol::SUSPEND_SIGNING_DOMAIN);
    protocol::append_canonical_content_bytes(message, c);
    EXPECT_TRUE(protocol::verify_ed25519_b64("Ed25519", links[0].signatures[0].public_key,
                                             links[0].signatures[0].signature, bytes_of(message)));
    EXPECT_EQ(links[0].signatures[0].public_key, pipeline_test::operator_key().public_key_b64());
}

// Links that would break the chain for good are refused before anything is written.
TEST_F(Lifecycle, WritersRefuseALinkTheChainWouldNotVerifyWith) {
    suspend().value();
    const std::string before = chain_bytes();
    // The full message is compared, so both the writer's prefix and the verifier's detail (a
    // second suspended at seq 1) are pinned.
    EXPECT_EQ(suspend().error().message,
              "suspend: session chain would not verify: IllegalTransition { seq: 1, detail: \"a second `suspended` for "
              "an action spec already in flight\" }");
    decide("denied");
    const std::string denied = chain_bytes();
    // After suspended and denied the chain holds two links, so the late approval would have been
    // seq 2.
    EXPECT_EQ(pipeline::append_decision(root(), kSession, "approved", std::nullopt, std::nullopt).error(),
              "mint decision link: session chain would not verify: IllegalTransition { seq: 2, detail: \"Approved "
              "follows a terminal for the same action spec \u2014 the lifecycle is closed\" }");
    EXPECT_EQ(chain_bytes(), denied);
    // Shows the snapshot check above is not vacuous: the accepted denial did change the file.
    EXPECT_NE(before, denied);
}

TEST_F(Lifecycle, ResumeAnswersFollowTheChainAndTheMarker) {
    const std::string t = token();
    EXPECT_EQ(decision(t), ResumeDecision::Pending);
    // A wrong token gives an answer with a reason, not an error result.
    EXPECT_EQ(resume("rt_wrong").value().reason, "resume token does not match the suspension's resume_token_hash");
    decide("escalated");
    EXPECT_EQ(decision(t), ResumeDecision::Pending);
    decide("approved");
    // Scheme none with a non-empty blob fails closed before any claim, as the marker count of 0
    // just after shows.
    EXPECT_EQ(resume(t, "x").value().reason,
              "residency check failed: context lost (fail closed, terminal denied:context_lost): scheme=none but a "
              "non-empty context blob was presented");
    EXPECT_EQ(markers(), 0u);
    // The first valid resume after approval claims one marker and appends a Completed link as the
    // fourth (suspended, escalated, approved, completed).
    EXPECT_EQ(decision(t), ResumeDecision::Fire);
    EXPECT_EQ(markers(), 1u);
    const auto links = chain();
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[3].content.kind, ReceiptKind::Completed);
    EXPECT_EQ(links[3].content.agent_identity, pipeline_test::operator_key().public_key_b64());
    EXPECT_EQ(links[3].content.policy.rule_id, "");
    // With Completed on the chain, the same token replays instead of firing again.
    EXPECT_EQ(decision(t), ResumeDecision::Replay);
    EXPECT_EQ(resume("rt_wrong").value().decision, ResumeDecision::Refused);
}

TEST_F(Lifecycle, DeniedActionIsTerminal) {
    const std::string t = token();
    decide("denied");
    auto answer = resume(t).value();
    EXPECT_EQ(answer.decision, ResumeDecision::Terminal);
    EXPECT_EQ(answer.terminal_kind, ReceiptKind::Denied);
    // A terminal answer serializes with committed false and the terminal kind.
    EXPECT_EQ(pipeline::write_resume_answer_json(answer), R"({"decision":"terminal","committed":false,"kind":"denied"})");
}

TEST_F(Lifecycle, AMarkerWithoutCompletedIsUncertain) {
    const auto suspended = suspend().value();
    decide("approved");
    const std::string marker = pipeline::claim_marker_path(pipeline::claims_dir_of(root()), kSession,
                                                           suspended.action_spec);
    std::filesystem::create_directories(pipeline::claims_dir_of(root()));
    // An empty marker with no Completed link stands for a fire that claimed and never recorded;
    // resume must answer Uncertain and chain nothing.
    pipeline_test::write_text(marker, "");
    EXPECT_EQ(decision(suspended.resume_token), ResumeDecision::Uncertain);
    EXPECT_EQ(chain().size(), 2u);
}

TEST_F(Lifecycle, SessionWithoutChainIsRefusedWithoutLeavingALockFile) {
    auto answer = resume("rt_x").value();
    EXPECT_EQ(pipeline::write_resume_answer_json(answer),
              R"({"decision":"refused","committed":false,"reason":"no chain found for session"})");
    EXPECT_EQ(sweep("2026-01-01T00:00:00Z").value().value, "no chain found for session sess-1");
    // Neither resume nor sweep creates the chains folder for an unknown session, so no lock file
    // is left behind.
    EXPECT_FALSE(std::filesystem::exists(chains()));
}

TEST_F(Lifecycle, ApprovalMustCarryTheProjectsDecisionKey) {
    const std::string t = token();
    // An approval signed with another key: anyone who can write the chain could make it.
    const auto forged_key = keys::Ed25519Signer::from_seed(std::array<std::uint8_t, 32>{1});
    // An approval built on the last link but signed by a key other than the project's decision
    // key, then appended with the low-level chain writer.
    auto forged = pipeline::build_decision_receipt(forged_key, chain().back(), ReceiptKind::Approved, "r",
                                                   "2026-01-01T00:00:00Z");
    ASSERT_TRUE(pipeline::append_session_receipt(chains(), kSession, forged.value()));
    EXPECT_EQ(resume(t).value().reason, "approval is not signed by the project's decision key");
    // The refusal comes before any claim, so the action can still fire once a genuine approval
    // arrives.
    EXPECT_EQ(markers(), 0u);

    std::filesystem::remove(keys::decision_key_path(root()));
    // rfind at position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(resume(t).error().message.rfind("no decision key at ", 0), 0u);
}

TEST_F(Lifecycle, UnavailableIdentityKeyRaisesBeforeTheClaimAndAFixedKeyFires) {
    const std::string t = token();
    decide("approved");
    const std::string key = keys::identity_key_path(root());
    // Five bytes are not a 32-byte seed, so the key fails to load; no marker is made, so no
    // Uncertain claim is left behind.
    pipeline_test::write_text(key, "short");
    EXPECT_TRUE(resume(t).error().message.starts_with("load identity key from "));
    EXPECT_EQ(markers(), 0u);
    write_seed(key, 7);
    // With the seed restored the same token fires, showing the failed attempt left nothing behind.
    EXPECT_EQ(decision(t), ResumeDecision::Fire);
}

TEST_F(Lifecycle, RacingResumersFireOnceAndTheRestReplay) {
    const std::string t = token();
    decide("approved");
    constexpr int kRacers = 16;
    // Each forked child exits with its decision as the status, so the parent can tally across
    // processes; a resume error exits 3.
    const auto statuses = pipeline_test::race_children(kRacers, [&] {
        auto answer = resume(t);
        if (!answer) return 3;
        return static_cast<int>(answer->decision);
    });
    int fired = 0;
    int replayed = 0;
    for (const int status : statuses) {
        ASSERT_TRUE(WIFEXITED(status));
        // Only the low 8 bits of an exit status survive, so these comparisons rely on decision
        // values fitting a byte.
        fired += WEXITSTATUS(status) == static_cast<int>(ResumeDecision::Fire);
        replayed += WEXITSTATUS(status) == static_cast<int>(ResumeDecision::Replay);
    }
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(replayed, kRacers - 1);
    const auto links = chain();
    EXPECT_TRUE(verifies(links));
    // Exactly one Completed link, and the whole chain still verifies after sixteen processes
    // contended for it.
    EXPECT_EQ(std::ranges::count_if(links, [](const auto& r) { return r.content.kind == ReceiptKind::Completed; }), 1);
}

#ifdef OZRA_FAULT_POINTS
// A fire killed at any step never yields a second `completed`, and once the marker is on
// disk nothing fires again.
class FireCrash : public Lifecycle, public ::testing::WithParamInterface<const char*> {};

TEST_P(FireCrash, NeverTwoCompletedNeverAFireAfterUncertain) {
    const std::string t = token();
    decide("approved");
    const int status = pipeline_test::run_child([&] {
        // The child is killed at the named step of the fire, and WIFSIGNALED confirms that step
        // was reached.
        platform::fault::arm_crash(GetParam());
        (void)resume(t);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << GetParam();
    const auto answer = resume(t);
    const auto links = chain();
    const auto completed =
        std::ranges::count_if(links, [](const auto& r) { return r.content.kind == ReceiptKind::Completed; });
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_LE(completed, 1);
    // Once the Completed line is on the chain the answer is Replay; otherwise the marker the
    // killed child left makes it Uncertain, and it stays so rather than firing.
    if (completed == 1) {
        EXPECT_EQ(answer->decision, ResumeDecision::Replay);
    } else {
        EXPECT_EQ(answer->decision, ResumeDecision::Uncertain);
        EXPECT_EQ(decision(t), ResumeDecision::Uncertain);
    }
}

// Sixteen racers, each killed should it claim: one claims and dies after syncing the marker,
// and every other racer answers uncertain; nothing is chained.
TEST_F(Lifecycle, RacingResumersAllAnswerUncertainWhenTheWinnerDiesAfterItsClaim) {
    const std::string t = token();
    decide("approved");
    constexpr int kRacers = 16;
    const auto statuses = pipeline_test::race_children(kRacers, [&] {
        // Only a racer that wins the claim reaches this step, so exactly one is killed and the
        // others find its marker.
        platform::fault::arm_crash("claim-synced");
        auto answer = resume(t);
        // 50 marks a resume error, so it is never counted as uncertain.
        return answer ? static_cast<int>(answer->decision) : 50;
    });
    int killed = 0;
    int uncertain = 0;
    for (const int status : statuses) {
        killed += WIFSIGNALED(status) ? 1 : 0;
        uncertain += WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(ResumeDecision::Uncertain);
    }
    EXPECT_EQ(killed, 1);
    EXPECT_EQ(uncertain, kRacers - 1);
    // Still just suspended and approved: the dead winner chained nothing, and no other racer
    // fired.
    EXPECT_EQ(chain().size(), 2u);
    EXPECT_EQ(decision(t), ResumeDecision::Uncertain);
}

// The steps of a fire in order, from creating the claim marker to clearing the cursor after the
// chain line is synced.
INSTANTIATE_TEST_SUITE_P(Steps, FireCrash,
                         ::testing::Values("claim-created", "claim-synced", "cursor-staged", "chain-line-written",
                                           "chain-line-synced", "cursor-cleared"));
#endif

TEST_F(Lifecycle, SweepAppliesTheTimeoutTerms) {
    suspend("none", "", "deny", "2026-06-01T00:00:00Z").value();
    // The same instant written with an offset is refused; only the trailing-Z form is accepted.
    EXPECT_EQ(sweep("2026-06-01T00:00:00+00:00").error().message,
              "sweep: now must be RFC 3339 UTC of the form YYYY-MM-DDTHH:MM:SSZ, got `2026-06-01T00:00:00+00:00`");
    // One second before expiry the sweep is not yet due and writes nothing.
    EXPECT_EQ(sweep("2026-05-31T23:59:59Z").value().kind, SweepOutcome::Kind::NotYetDue);
    EXPECT_EQ(sweep("2026-06-01T00:00:00Z").value().value, "expired");
    const auto links = chain();
    ASSERT_EQ(links.size(), 2u);
    // The expiry link records `now` as decided_at and the sweep's reason.
    EXPECT_EQ(links[1].content.approver_decision->decided_at, "2026-06-01T00:00:00Z");
    EXPECT_EQ(links[1].content.approver_decision->reason, "timeout");
    auto again = sweep("2027-01-01T00:00:00Z").value();
    EXPECT_EQ(again.kind, SweepOutcome::Kind::AlreadyTerminal);
    EXPECT_EQ(again.value, "expired");
}

// Differs from kInput only in cmd, giving a separate action spec that can be suspended while
// kInput's is open.
constexpr std::string_view kOther =
    R"({"verb":"tool_call","tool_name":"shell","workflow":"wf","account":"acct","fields":{"cmd":"rm"},"reclassify":false})";

TEST_F(Lifecycle, SweepDecidesTheFirstOpenSuspension) {
    suspend().value();
    decide("denied");
    pipeline::SuspendRequest request{bytes_of(kOther), root(), kSession, "2d", "2026-06-01T00:00:00Z", "escalate",
                                     "none",           {},     std::nullopt};
    const auto other = pipeline::suspend_action(request).value();
    // The second action's on_timeout is escalate, but no escalation terms are given, so before
    // expiry nothing is due.
    EXPECT_EQ(sweep("2026-05-01T00:00:00Z").value().kind, SweepOutcome::Kind::NotYetDue);  // no escalation terms
    EXPECT_EQ(sweep("2026-06-01T00:00:00Z").value().value, "expired");
    const auto links = chain();
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(protocol::action_spec_hash(links[3].content), other.action_spec);
    // Four links: suspended, denied, suspended, expired; the expiry decides the second action and
    // carries no suspension.
    EXPECT_FALSE(links[3].content.suspension.has_value());
}

TEST_F(Lifecycle, SweepDecidesItsOwnActionWhenAnotherWasChainedAfterIt) {
    const auto first = suspend().value();
    pipeline::SuspendRequest request{bytes_of(kOther), root(), kSession, "2d", "2027-01-01T00:00:00Z", "deny",
                                     "none",           {},     std::nullopt};
    (void)pipeline::suspend_action(request).value();
    EXPECT_EQ(sweep("2026-06-01T00:00:00Z").value().value, "expired");
    const auto links = chain();
    ASSERT_EQ(links.size(), 3u);
    // The first action expires in 2026 and the second in 2027, so the sweep at 2026-06-01 decides
    // the first, though the last link is the second's suspension.
    EXPECT_EQ(protocol::action_spec_hash(links[2].content), first.action_spec);
    // The expiry link still points at the last link, so the chain stays one line in order.
    EXPECT_EQ(links[2].content.prev_receipt_hash, protocol::receipt_link_hash(links[1].content));
}

TEST_F(Lifecycle, SweepOfAnApprovedActionAppendsNothing) {
    suspend().value();
    decide("approved");
    const std::string before = chain_bytes();
    auto outcome = sweep("2030-01-01T00:00:00Z").value();
    EXPECT_EQ(outcome.kind, SweepOutcome::Kind::AlreadyTerminal);
    EXPECT_EQ(outcome.value, "approved");
    // An approved action reports approved at any later time and leaves the chain bytes unchanged.
    EXPECT_EQ(chain_bytes(), before);
}

TEST_F(Lifecycle, AutoApproveIsNeverFiredBySweep) {
    suspend("none", "", "auto_approve").value();
    EXPECT_EQ(sweep("2026-06-01T00:00:00Z").value().value,
              "auto_approve requires the explicit loud opt-in; refusing to fire unattended");
    // Consent alone is not enough: without a time anchor the sweep still refuses, and only the
    // suspended link stays on the chain.
    EXPECT_EQ(sweep("2026-06-01T00:00:00Z", true).value().value,
              "auto_approve requires a TSA time anchor proving the deadline passed; none supplied");
    EXPECT_EQ(chain().size(), 1u);
}

}  // namespace
