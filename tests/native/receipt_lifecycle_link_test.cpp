// Lifecycle-link findings as the chain verifiers receive them: the sequence number, the
// kind named by the caller, the required role and the reason.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "keys/ed25519_signer.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/lifecycle_link.hpp"

namespace {

using ozra::protocol::ChainOutcome;
using ozra::protocol::VerifyOutcome;
using ozra::records::ActionReceipt;
using ozra::records::ReceiptKind;
using ozra::records::RotationRole;

// Each fill value gives one fixed signer, so equal fills always yield the same key and public key;
// the self-approval test depends on key(2) being the same signer on both calls.
ozra::keys::Ed25519Signer key(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(fill);
    return ozra::keys::Ed25519Signer::from_seed(seed);
}

// A receipt of `kind` at seq 7 whose content hash is right.
ActionReceipt receipt_of(std::string_view kind) {
    // The kind is spliced into the JSON exactly as given, so it has to be a plain wire name such
    // as "approved". The seq is always 7, and action_hash starts empty so it can be filled in
    // after parsing.
    const std::string text =
        R"({"action_version":"ozra-action/2.0","captured_at":"2025-01-01T00:00:00Z","agent_identity":"",)"
        R"("action":{"verb":"tool_call","tool_name":"t","workflow":"w","account":"a","fields":{}},)"
        R"("policy":{"rule_id":"","rule_display":"","matched_conditions":[],"decision_path":"allow"},)"
        R"("trust_level":"L0","action_hash":"","seq":7,"kind":")" +
        std::string(kind) + R"("})";
    // EXPECT_TRUE is used here rather than ASSERT_TRUE because gtest's ASSERT macros can only be
    // used in functions that return void.
    auto content = ozra::json::read_text<ozra::records::ActionContent>(text);
    EXPECT_TRUE(content) << content.error().text();
    ActionReceipt receipt;
    receipt.alg = "anything";
    receipt.content = std::move(*content);
    // The hash is computed after the parsed content has been moved into the receipt, so it covers
    // the final content. Changing any content member later, as the tamper test does with
    // captured_at, makes this stored hash stale.
    receipt.content.action_hash = ozra::protocol::content_hash_hex(receipt.content);
    return receipt;
}

// The signed message is the domain text followed directly by the canonical content bytes. Each
// call appends one entry with key id "any", so the order of calls sets the order of the signatures
// list. Signing the same content under a different domain gives a different signature, even with
// the same key.
void sign(ActionReceipt& receipt, const ozra::keys::Ed25519Signer& signer, std::string_view domain) {
    const std::string message = std::string(domain) + ozra::protocol::canonical_content_bytes(receipt.content);
    auto made = signer.sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    receipt.signatures.push_back({made.algorithm, "any", made.public_key, made.signature, {}, {}});
}

// The action domain is signed by key 1 and the decision domain by key 2. With two distinct keys
// and the content's kind matching the caller's kind, no finding is returned.
TEST(LifecycleLink, DecisionByTheDecisionKeyHasNoFinding) {
    ActionReceipt receipt = receipt_of("approved");
    sign(receipt, key(1), ozra::protocol::ACTION_SIGNING_DOMAIN);
    sign(receipt, key(2), ozra::protocol::DECISION_SIGNING_DOMAIN);
    EXPECT_EQ(ozra::protocol::verify_lifecycle_link(receipt, ReceiptKind::Approved, 7), std::nullopt);
}

// Only the action-domain signature is present. The finding's seq, 42, and kind, Denied, come from
// the arguments, not from the content's seq 7 and kind approved. The expected text holds an em
// dash as its UTF-8 bytes E2 80 94.
TEST(LifecycleLink, RoleViolationCarriesTheCallersKindAndSeq) {
    ActionReceipt receipt = receipt_of("approved");
    sign(receipt, key(1), ozra::protocol::ACTION_SIGNING_DOMAIN);
    // The domain follows the content's own kind; the texts and the finding name the argument.
    const auto finding = ozra::protocol::verify_lifecycle_link(receipt, ReceiptKind::Denied, 42);
    ASSERT_TRUE(finding);
    EXPECT_EQ(*finding, (ChainOutcome{ChainOutcome::RoleViolation{
                            42, ReceiptKind::Denied, RotationRole::Decision,
                            "Denied is decision-signed, but only a producer (operator) signature is present \xe2\x80\x94 "
                            "a customer cannot approve their own pause"}}));
}

// The first check uses a decision signature by key 2 and an action signature by key 3, so it has
// no finding. Adding an action-domain signature by key 2 puts one public key under both domains,
// and that alone turns the result into a RoleViolation.
TEST(LifecycleLink, SameKeyUnderBothDomains) {
    ActionReceipt receipt = receipt_of("expired");
    sign(receipt, key(2), ozra::protocol::DECISION_SIGNING_DOMAIN);
    sign(receipt, key(3), ozra::protocol::ACTION_SIGNING_DOMAIN);  // another key: no matter
    EXPECT_EQ(ozra::protocol::verify_lifecycle_link(receipt, ReceiptKind::Expired, 7), std::nullopt);
    sign(receipt, key(2), ozra::protocol::ACTION_SIGNING_DOMAIN);
    const auto finding = ozra::protocol::verify_lifecycle_link(receipt, ReceiptKind::Expired, 7);
    ASSERT_TRUE(finding && finding->is<ChainOutcome::RoleViolation>());
    EXPECT_EQ(std::get<ChainOutcome::RoleViolation>(finding->value).detail,
              "Expired decision is signed by the same key that produced an action authorization on this receipt "
              "\xe2\x80\x94 no self-approval");
}

// A suspended receipt needs the suspend domain, so a single action-domain signature is reported as
// Malformed with the given text. After captured_at changes, both faults are present, but the
// result is HashMismatch, so the hash check is reported first. The seq 9 in the result is again
// the caller's argument.
TEST(LifecycleLink, ContentTamperReasons) {
    ActionReceipt receipt = receipt_of("suspended");
    sign(receipt, key(1), ozra::protocol::ACTION_SIGNING_DOMAIN);
    EXPECT_EQ(ozra::protocol::verify_lifecycle_link(receipt, ReceiptKind::Suspended, 7),
              (ChainOutcome{ChainOutcome::ContentTamper{
                  7, {VerifyOutcome::Malformed{"no signature verifies under the Suspended kind's required domain"}}}}));
    receipt.content.captured_at = "2025-01-01T00:00:01Z";
    EXPECT_EQ(ozra::protocol::verify_lifecycle_link(receipt, ReceiptKind::Suspended, 9),
              (ChainOutcome{ChainOutcome::ContentTamper{9, {VerifyOutcome::HashMismatch{}}}}));
}

// Kinds map to domains as follows: action, completed and key_rotation use the action domain;
// suspended uses its own domain and is not decision-signed; approved, denied, expired and
// escalated use the decision domain and are decision-signed.
TEST(LifecycleLink, SigningDomainByKind) {
    using ozra::protocol::lifecycle_signing_domain;
    struct Case {
        std::string_view kind;
        std::string_view domain;
        bool decision;
    };
    for (const Case& c : {Case{"action", ozra::protocol::ACTION_SIGNING_DOMAIN, false},
                          Case{"completed", ozra::protocol::ACTION_SIGNING_DOMAIN, false},
                          Case{"suspended", ozra::protocol::SUSPEND_SIGNING_DOMAIN, false},
                          Case{"approved", ozra::protocol::DECISION_SIGNING_DOMAIN, true},
                          Case{"denied", ozra::protocol::DECISION_SIGNING_DOMAIN, true},
                          Case{"expired", ozra::protocol::DECISION_SIGNING_DOMAIN, true},
                          Case{"escalated", ozra::protocol::DECISION_SIGNING_DOMAIN, true},
                          Case{"key_rotation", ozra::protocol::ACTION_SIGNING_DOMAIN, false}}) {
        const auto d = lifecycle_signing_domain(receipt_of(c.kind).content);
        EXPECT_EQ(d.domain, c.domain) << c.kind;
        EXPECT_EQ(d.decision_signed, c.decision) << c.kind;
    }
    // A key_rotation receipt whose rotation role is Decision moves to the decision domain. Once
    // the kind is reset, the same content falls back to the action domain even though the rotation
    // is still set, so the role only counts when the kind is key_rotation.
    ActionReceipt rotation = receipt_of("key_rotation");
    rotation.content.key_rotation = ozra::records::KeyRotation{RotationRole::Decision, "a", "b"};
    EXPECT_EQ(lifecycle_signing_domain(rotation.content).domain, ozra::protocol::DECISION_SIGNING_DOMAIN);
    rotation.content.kind.reset();
    EXPECT_EQ(lifecycle_signing_domain(rotation.content).domain, ozra::protocol::ACTION_SIGNING_DOMAIN);
}

}  // namespace
