// Receipt assembly through the signing interface: what it binds, what it signs, and the
// failures it passes on.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/ed25519_verify.hpp"
#include "protocol/receipt_signing.hpp"

namespace {

using ozra::protocol::AssembleError;
using ozra::records::ActionContent;
using ozra::records::SignatureEntry;

// Builds content whose `agent_identity` ("not a key") and `action_hash` ("stale") are placeholders
// that assembly must replace. `trust_level` L1 and `seq` 3 must come through unchanged.
ActionContent sample_content() {
    const std::string text =
        R"({"action_version":"ozra-action/2.0","captured_at":"2025-01-01T00:00:00Z","agent_identity":"not a key",)"
        R"("action":{"verb":"tool_call","tool_name":"t","workflow":"w","account":"a","fields":{"n":1}},)"
        R"("policy":{"rule_id":"r","rule_display":"","matched_conditions":[],"decision_path":"allow"},)"
        R"("trust_level":"L1","action_hash":"stale","session_id":"s","seq":3})";
    auto content = ozra::json::read_text<ActionContent>(text);
    // A parse failure is reported with the reader's own error text.
    EXPECT_TRUE(content) << content.error().text();
    return *content;
}

// A signer scripted by the test, recording what it was asked.
class ScriptedSigner final : public ozra::protocol::ReceiptSigner {
public:
    std::vector<std::string> keys;
    // Defaults to an empty signature list, so `sign` succeeds unless a test sets an error.
    std::expected<std::vector<SignatureEntry>, AssembleError> result = std::vector<SignatureEntry>{};
    // Both fields are mutable so the const `sign` override can count its calls and keep the last
    // message.
    mutable int sign_calls = 0;
    mutable std::string signed_message;

    std::string_view algorithm() const override { return "scripted"; }
    std::expected<std::vector<SignatureEntry>, AssembleError> sign(std::span<const std::uint8_t> message) const override {
        ++sign_calls;
        // Copies the bytes into a string so a test can compare them with the domain tag followed
        // by the canonical content bytes.
        signed_message.assign(reinterpret_cast<const char*>(message.data()), message.size());
        return result;
    }
    std::vector<std::string> public_keys() const override { return keys; }
};

// No keys are set here, so `public_keys` returns an empty list. Assembly must refuse with
// NoPublicKey while `sign_calls` stays 0, which shows the key check happens before anything is
// signed.
TEST(AssembleActionReceipt, SignerWithoutKeyFailsBeforeSigning) {
    ScriptedSigner signer;
    const auto r = ozra::protocol::assemble_action_receipt(signer, sample_content());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<AssembleError::NoPublicKey>());
    EXPECT_EQ(r.error().display(), "signer returned no public key");
    EXPECT_EQ(signer.sign_calls, 0);
}

TEST(AssembleActionReceipt, SigningFailureIsPassedOnUnchanged) {
    ScriptedSigner signer;
    signer.keys = {"k"};
    // The signer's error must reach the caller as-is: its display is the fixed self-verification
    // prefix followed by the detail "x".
    signer.result = std::unexpected(AssembleError{AssembleError::SelfVerifyFailed{"x"}});
    const auto r = ozra::protocol::assemble_action_receipt(signer, sample_content());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "assembled quorum receipt failed self-verification: x");
}

// With keys "first" and "second", only the first is bound as `agent_identity`. `action_hash` is
// recomputed over the bound content, and the signer's entries are kept exactly. The bytes signed
// are the action domain tag plus the canonical content bytes.
TEST(AssembleActionReceipt, BindsFirstKeyAndSignsTaggedCanonicalBytes) {
    ScriptedSigner signer;
    signer.keys = {"first", "second"};
    signer.result = std::vector<SignatureEntry>{{"A", "one", "p", "s", {}, {}}, {"B", "two", "q", "t", "f", {}}};
    const auto r = ozra::protocol::assemble_action_receipt(signer, sample_content());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->alg, "scripted");
    EXPECT_EQ(r->content.agent_identity, "first");
    EXPECT_EQ(r->content.action_hash, ozra::protocol::content_hash_hex(r->content));
    EXPECT_EQ(r->content.trust_level, ozra::records::TrustLevel::L1);
    EXPECT_EQ(r->content.seq, 3u);
    EXPECT_EQ(r->signatures, *signer.result);
    EXPECT_TRUE(r->transparency.empty());
    EXPECT_EQ(signer.signed_message,
              std::string(ozra::protocol::ACTION_SIGNING_DOMAIN) + ozra::protocol::canonical_content_bytes(r->content));
}

TEST(AssembleActionReceipt, OperatorKeyReceiptVerifies) {
    // A seed of 32 bytes, each set to 9, makes the operator key the same on every run.
    std::array<std::uint8_t, 32> seed{};
    seed.fill(9);
    const auto key = ozra::keys::identity_key_from_seed(seed);
    const ozra::protocol::OperatorSigner signer(key);
    const auto r = ozra::protocol::assemble_action_receipt(signer, sample_content());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->alg, ozra::protocol::RECEIPT_ALGORITHM);
    ASSERT_EQ(r->signatures.size(), 1u);
    const SignatureEntry& entry = r->signatures[0];
    EXPECT_EQ(entry.algorithm, "Ed25519");
    EXPECT_EQ(entry.key_id, "operator");
    EXPECT_EQ(entry.public_key, key.public_key_b64());
    // The operator's entry carries no validity window at either end.
    EXPECT_FALSE(entry.valid_from || entry.valid_until);
    // The message is rebuilt here from the returned content. Verification therefore passes only if
    // the operator signed exactly the domain tag plus the canonical bytes.
    const std::string message =
        std::string(ozra::protocol::ACTION_SIGNING_DOMAIN) + ozra::protocol::canonical_content_bytes(r->content);
    EXPECT_TRUE(ozra::protocol::verify_ed25519_b64(
        entry.algorithm, entry.public_key, entry.signature,
        std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size())));
}

}  // namespace
