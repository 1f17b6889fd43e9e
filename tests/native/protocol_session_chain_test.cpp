// Session chains from the C++ side: the diagnostic texts of chain verdicts, checking one
// more link against a verified chain, the key registries, and the chain rules at a length
// where recursion or quadratic work would show.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "protocol/chain_links.hpp"
#include "protocol/chain_outcome_text.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/key_registry.hpp"
#include "protocol/lifecycle_rules.hpp"
#include "protocol/session_chain.hpp"
#include "receipt_test_support.hpp"

namespace {

using ozra::protocol::ChainOutcome;
using ozra::protocol::VerifyOutcome;
using ozra::records::ActionContent;
using ozra::records::ActionReceipt;
using ozra::records::ReceiptKind;
using ozra::records::RotationRole;

using receipt_test::key;

// A content of `kind` (empty: none) for the action with fields {"n": n}.
ActionContent content_of(std::string_view kind, int n) {
    std::string text =
        R"({"action_version":"ozra-action/2.0","captured_at":"2025-01-01T00:00:00Z","agent_identity":"",)"
        R"("action":{"verb":"tool_call","tool_name":"t","workflow":"w","account":"a","fields":{"n":)" +
        std::to_string(n) +
        R"(}},"policy":{"rule_id":"","rule_display":"","matched_conditions":[],"decision_path":"allow"},)"
        R"("trust_level":"L0","action_hash":"")";
    if (!kind.empty()) text += R"(,"kind":")" + std::string(kind) + '"';
    if (kind == "suspended") {
        text += R"(,"suspension":{"resume_token_hash":"","context_ref":{"scheme":"none","key":"k","hash":""},)"
                R"("tool_binding_hash":"","policy":{"policy_id":"p","policy_hash":"","rule":"r"},)"
                R"("approval":{"sla":"PT1H","expires_at":"2025-01-01T01:00:00Z","on_timeout":"deny",)"
                R"("approver_pubkeys":[]}})";
    }
    text += "}";
    auto content = ozra::json::read_text<ActionContent>(text);
    EXPECT_TRUE(content) << content.error().text();
    return std::move(*content);
}

// Chains the content after `prior`, hashes it and signs it under its kind's domain.
ActionReceipt link(ActionContent content, const ActionReceipt* prior, const ozra::keys::Ed25519Signer& signer,
                   std::string_view domain) {
    ozra::protocol::advance_chain_state(content, "s", prior != nullptr ? &prior->content : nullptr);
    content.action_hash = ozra::protocol::content_hash_hex(content);
    ActionReceipt receipt{"ozra-action/v2+ed25519", std::move(content), {}, {}};
    receipt_test::sign(receipt, signer, domain, "operator");
    return receipt;
}

// suspended, approved, completed of one action.
std::vector<ActionReceipt> gated_action() {
    std::vector<ActionReceipt> chain;
    chain.push_back(link(content_of("suspended", 1), nullptr, key(1), ozra::protocol::SUSPEND_SIGNING_DOMAIN));
    chain.push_back(link(content_of("approved", 1), &chain.back(), key(2), ozra::protocol::DECISION_SIGNING_DOMAIN));
    chain.push_back(link(content_of("completed", 1), &chain.back(), key(1), ozra::protocol::ACTION_SIGNING_DOMAIN));
    return chain;
}

TEST(ChainOutcomeText, OneLineForms) {
    using C = ChainOutcome;
    using ozra::protocol::chain_outcome_debug;
    EXPECT_EQ(chain_outcome_debug({C::Valid{3}}), "Valid { length: 3 }");
    EXPECT_EQ(chain_outcome_debug({C::ContentTamper{2, {VerifyOutcome::HashMismatch{}}}}),
              "ContentTamper { seq: 2, reason: HashMismatch }");
    EXPECT_EQ(chain_outcome_debug({C::ContentTamper{0, {VerifyOutcome::Malformed{"a \"b\""}}}}),
              R"(ContentTamper { seq: 0, reason: Malformed("a \"b\"") })");
    EXPECT_EQ(chain_outcome_debug({C::LinkBroken{1, "non-genesis receipt carries no chain block"}}),
              R"(LinkBroken { seq: 1, detail: "non-genesis receipt carries no chain block" })");
    EXPECT_EQ(chain_outcome_debug({C::Empty{}}), "Empty");
    EXPECT_EQ(chain_outcome_debug({C::RoleViolation{4, ReceiptKind::Approved, RotationRole::Decision, "x\ny"}}),
              R"(RoleViolation { seq: 4, kind: Approved, required: Decision, detail: "x\ny" })");
    EXPECT_EQ(chain_outcome_debug({C::IllegalTransition{3, "t"}}), R"(IllegalTransition { seq: 3, detail: "t" })");
    EXPECT_EQ(chain_outcome_debug({C::DoubleTerminal{5, ReceiptKind::Denied, ReceiptKind::Expired}}),
              "DoubleTerminal { seq: 5, first: Denied, second: Expired }");
    EXPECT_EQ(chain_outcome_debug({C::KeyNotValidAtPosition{2, RotationRole::Producer, "k"}}),
              R"(KeyNotValidAtPosition { seq: 2, role: Producer, detail: "k" })");
    EXPECT_EQ(chain_outcome_debug({C::WrongChainKind{1, ReceiptKind::KeyRotation}}),
              "WrongChainKind { seq: 1, kind: KeyRotation }");
    EXPECT_EQ(chain_outcome_debug({C::KeyInBothRoles{4, "k=", "d"}}), R"(KeyInBothRoles { seq: 4, key: "k=", detail: "d" })");
}

TEST(SessionChainVerifier, OneMoreLinkAgainstAVerifiedChain) {
    const std::vector<ActionReceipt> chain = gated_action();
    ozra::protocol::SessionChainVerifier verifier;
    EXPECT_EQ(verifier.verdict(), ChainOutcome{ChainOutcome::Empty{}});
    verifier.add(chain[0]);
    verifier.add(chain[1]);
    EXPECT_EQ(verifier.verdict(), ChainOutcome{ChainOutcome::Valid{2}});
    EXPECT_EQ(verifier.verdict_with(chain[2]), ChainOutcome{ChainOutcome::Valid{3}});

    // A second approval in place of the completion: refused, and the verifier unchanged.
    const ActionReceipt again =
        link(content_of("approved", 1), &chain[1], key(2), ozra::protocol::DECISION_SIGNING_DOMAIN);
    const ChainOutcome refused = verifier.verdict_with(again);
    ASSERT_TRUE(refused.is<ChainOutcome::IllegalTransition>()) << ozra::protocol::chain_outcome_debug(refused);
    EXPECT_EQ(std::get<ChainOutcome::IllegalTransition>(refused.value).seq, 2u);
    EXPECT_EQ(ozra::protocol::verify_session_chain_with_next(std::span(chain).first(2), again), refused);
    EXPECT_EQ(verifier.verdict(), ChainOutcome{ChainOutcome::Valid{2}});

    // A link that does not follow the chain's head.
    const ActionReceipt stray = link(content_of("completed", 1), &chain[0], key(1), ozra::protocol::ACTION_SIGNING_DOMAIN);
    EXPECT_TRUE(verifier.verdict_with(stray).is<ChainOutcome::LinkBroken>());

    verifier.add(chain[2]);
    EXPECT_EQ(verifier.verdict(), ozra::protocol::verify_session_receipt_chain(chain));
}

TEST(SessionChainVerifier, AnEarlierFaultOutranksTheNextLink) {
    std::vector<ActionReceipt> chain = gated_action();
    chain[1].content.captured_at = "2026-01-01T00:00:00Z";  // tampered after signing
    ozra::protocol::SessionChainVerifier verifier;
    verifier.add(chain[0]);
    verifier.add(chain[1]);
    const ChainOutcome tampered{ChainOutcome::ContentTamper{1, {VerifyOutcome::HashMismatch{}}}};
    EXPECT_EQ(verifier.verdict(), tampered);
    EXPECT_EQ(verifier.verdict_with(chain[2]), tampered);
}

TEST(SessionChainVerifier, EveryKindOfFaultIsKeptBesideTheVerdict) {
    // A tampered approval, then a dropped completion: the next action's link is broken.
    std::vector<ActionReceipt> chain = gated_action();
    chain.push_back(link(content_of("", 2), &chain[2], key(1), ozra::protocol::ACTION_SIGNING_DOMAIN));
    chain[1].content.captured_at = "2026-01-01T00:00:00Z";
    ozra::protocol::SessionChainVerifier verifier;
    const std::size_t order[] = {0, 1, 3};
    std::vector<std::uint8_t> kinds;
    for (const std::size_t i : order) {
        verifier.add(chain[i]);
        kinds.push_back(verifier.fault_kinds());
    }
    const ChainOutcome tampered{ChainOutcome::ContentTamper{1, {VerifyOutcome::HashMismatch{}}}};
    EXPECT_EQ(verifier.verdict(), tampered);
    const std::vector<ChainOutcome> faults = verifier.faults();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0], tampered);
    EXPECT_EQ(faults[1], ozra::protocol::verify_session_receipt_chain(
                             std::vector<ActionReceipt>{gated_action()[0], gated_action()[1], chain[3]}));
    EXPECT_EQ(kinds, (std::vector<std::uint8_t>{0, 1, 3}));
    // The tampered receipt held its link: without the drop there is no second fault.
    ozra::protocol::SessionChainVerifier whole;
    for (const ActionReceipt& receipt : chain) whole.add(receipt);
    EXPECT_EQ(whole.faults(), std::vector<ChainOutcome>{tampered});
}

TEST(KeyRegistry, OneKeyPerPosition) {
    ozra::protocol::KeyRegistry registry("a");
    registry.rotate(3, "b");
    registry.rotate(4, "c");
    const auto key_at = [&](std::uint64_t s) {
        const auto* entry = registry.valid_at(s);
        return entry != nullptr ? entry->key : std::string("-");
    };
    EXPECT_EQ(key_at(0), "a");
    EXPECT_EQ(key_at(3), "a");
    EXPECT_EQ(key_at(4), "b");
    EXPECT_EQ(key_at(5), "c");
    EXPECT_EQ(key_at(UINT64_MAX), "c");
    ASSERT_EQ(registry.entries().size(), 3u);
    EXPECT_EQ(registry.entries()[1].retired_at, std::optional<std::uint64_t>(4));
    EXPECT_EQ(ozra::protocol::KeyRegistry().valid_at(0), nullptr);
    // Every key it held, retired or not, by its first entry; a key rotated back in is still the root.
    registry.rotate(7, "a");
    EXPECT_EQ(registry.first_entry("a"), &registry.entries()[0]);
    EXPECT_EQ(registry.first_entry("b")->valid_from, 4u);
    EXPECT_EQ(registry.first_entry("d"), nullptr);
}

// The rules over 100,000 links (signatures aside, which are checked one receipt at a time):
// link checks, a lifecycle state per action-spec hash, and a rotation at every position.
TEST(SessionChainRules, HundredThousandLinks) {
    constexpr int kLinks = 100'000;
    ozra::protocol::ChainLinks links;
    ozra::protocol::LifecycleRules lifecycle;
    ozra::protocol::RotationRules rotation({"k0", std::nullopt});
    const ActionContent action = content_of("", 0);
    ActionContent prior;
    for (int i = 0; i < kLinks; ++i) {
        ActionContent content = action;
        content.action.fields = ozra::json::Object{};
        content.action.fields.insert("n", ozra::json::Value(i / 2));
        content.kind = i % 2 == 0 ? ReceiptKind::Action : ReceiptKind::Completed;
        ozra::protocol::advance_chain_state(content, "s", i == 0 ? nullptr : &prior);
        content.action_hash = std::string(64, 'a');
        ASSERT_EQ(links.check(content), std::nullopt) << i;
        links.accept(content, ozra::protocol::receipt_link_hash(content));
        auto step = lifecycle.check(content);
        ASSERT_TRUE(step) << i;
        lifecycle.accept(std::move(*step));

        // Each key hands over to the next: k0 signs at 0 and rotates to k1, which signs at 1.
        ActionReceipt rotating{"", content, {}, {}};
        rotating.content.kind = ReceiptKind::KeyRotation;
        rotating.content.key_rotation =
            ozra::records::KeyRotation{RotationRole::Producer, "k" + std::to_string(i), "k" + std::to_string(i + 1)};
        const ozra::records::SignatureEntry signer{"Ed25519", "operator", "k" + std::to_string(i), "", {}, {}};
        auto rotated = rotation.check(rotating, static_cast<std::uint64_t>(i), &signer);
        ASSERT_TRUE(rotated && rotated->rotation) << i;
        rotation.accept(std::move(*rotated));
        prior = std::move(content);
    }
    EXPECT_EQ(links.length(), static_cast<std::uint64_t>(kLinks));
}

// A link of `kind` for action n after `prior`, signed by the key and domain of its role.
ActionReceipt role_link(std::string_view kind, int n, const ActionReceipt* prior) {
    using namespace ozra::protocol;
    if (kind == "suspended") return link(content_of(kind, n), prior, key(1), SUSPEND_SIGNING_DOMAIN);
    if (kind == "" || kind == "action" || kind == "completed") return link(content_of(kind, n), prior, key(1), ACTION_SIGNING_DOMAIN);
    return link(content_of(kind, n), prior, key(2), DECISION_SIGNING_DOMAIN);
}

// Taking a verifier's state and going on from it gives the verdicts of one that went over
// the whole chain, whatever the point it was taken at and whatever comes next.
TEST(SessionChainState, GoingOnFromAStateGivesTheVerdictsOfAFullPass) {
    using ozra::protocol::chain_outcome_debug;
    const std::pair<std::string_view, int> steps[] = {{"suspended", 1}, {"", 2},          {"approved", 1},
                                                       {"suspended", 3}, {"escalated", 3}, {"completed", 1},
                                                       {"denied", 3},    {"action", 4}};
    std::vector<ActionReceipt> chain;
    for (const auto& [kind, n] : steps) chain.push_back(role_link(kind, n, chain.empty() ? nullptr : &chain.back()));
    // Legal and illegal next links: a repeat of a fast action, a step after a terminal, a
    // second terminal, a new action, a completion, and a link that skips a seq.
    std::vector<ActionReceipt> next;
    for (const auto& [kind, n] : std::initializer_list<std::pair<std::string_view, int>>{
             {"", 4}, {"approved", 3}, {"expired", 3}, {"suspended", 5}, {"completed", 4}, {"", 2}})
        next.push_back(role_link(kind, n, &chain.back()));
    ActionContent skipping = content_of("", 9);
    ozra::protocol::advance_chain_state(skipping, "s", &chain.back().content);
    skipping.seq = 99;
    skipping.action_hash = ozra::protocol::content_hash_hex(skipping);
    next.push_back(ActionReceipt{"ozra-action/v2+ed25519", std::move(skipping), {}, {}});
    receipt_test::sign(next.back(), key(1), ozra::protocol::ACTION_SIGNING_DOMAIN, "operator");

    for (std::size_t split = 0; split <= chain.size(); ++split) {
        ozra::protocol::SessionChainVerifier full;
        for (std::size_t i = 0; i < split; ++i) full.add(chain[i]);
        auto state = full.state();
        ASSERT_TRUE(state) << split;
        auto resumed = ozra::protocol::SessionChainVerifier::from_state(*state);
        ASSERT_TRUE(resumed) << split;
        for (std::size_t i = split; i < chain.size(); ++i) {
            full.add(chain[i]);
            resumed->add(chain[i]);
        }
        EXPECT_EQ(chain_outcome_debug(resumed->verdict()), chain_outcome_debug(full.verdict())) << split;
        EXPECT_EQ(resumed->verdict(), ozra::protocol::verify_session_receipt_chain(chain)) << split;
        EXPECT_EQ(resumed->length(), chain.size());
        for (const ActionReceipt& candidate : next) {
            const std::string expected =
                chain_outcome_debug(ozra::protocol::verify_session_chain_with_next(chain, candidate));
            EXPECT_EQ(chain_outcome_debug(resumed->verdict_with(candidate)), expected) << split;
            // Signed receipts hold the receipt rules, so their content alone is judged alike.
            EXPECT_EQ(chain_outcome_debug(resumed->verdict_with_content(candidate.content)), expected) << split;
        }
    }
    // The repeat of a fast action and the second terminal, as the rules word them.
    EXPECT_EQ(ozra::protocol::chain_outcome_debug(ozra::protocol::verify_session_chain_with_next(chain, next[0])),
              "IllegalTransition { seq: 8, detail: \"Action follows a fast `action`; only a single `completed` may "
              "follow the fast allow path\" }");
    EXPECT_TRUE(ozra::protocol::verify_session_chain_with_next(chain, next[2]).is<ChainOutcome::DoubleTerminal>());
    EXPECT_TRUE(ozra::protocol::verify_session_chain_with_next(chain, next[4]).is<ChainOutcome::Valid>());
}

TEST(SessionChainState, NoStateOnceARuleBrokeOrWithKeyRoots) {
    std::vector<ActionReceipt> chain = gated_action();
    ozra::protocol::SessionChainVerifier verifier;
    verifier.add(chain[0]);
    chain[1].content.captured_at = "2026-01-01T00:00:00Z";  // tampered after signing
    verifier.add(chain[1]);
    EXPECT_FALSE(verifier.state());
    ozra::protocol::SessionChainVerifier rooted(ozra::protocol::KeyRoots{});
    EXPECT_FALSE(rooted.state());
}

TEST(SessionChainState, AStateNoVerifierCanBeInIsRefused) {
    using ozra::protocol::SessionChainState;
    using ozra::protocol::SessionChainVerifier;
    const auto state = [](std::vector<std::pair<std::string, ReceiptKind>> specs, std::uint64_t length = 5) {
        return SessionChainState{{length, "s", std::string(64, 'a')}, std::move(specs)};
    };
    EXPECT_TRUE(SessionChainVerifier::from_state(state({{"b", ReceiptKind::Action}, {"a", ReceiptKind::Denied}})));
    EXPECT_FALSE(SessionChainVerifier::from_state(state({{"a", ReceiptKind::Action}, {"a", ReceiptKind::Denied}})));
    EXPECT_FALSE(SessionChainVerifier::from_state(state({{"a", ReceiptKind::KeyRotation}})));
    EXPECT_FALSE(SessionChainVerifier::from_state(state({{"a", ReceiptKind::Action}, {"b", ReceiptKind::Action}}, 1)));
}

}  // namespace
