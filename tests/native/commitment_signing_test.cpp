// Commitment envelopes: building one from a receipt, signing it (alone and together with
// the receipt), the shape rules for the signer, and the "commitment" member's layout.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>

#include "crypto/base64.hpp"
#include "protocol/commitment.hpp"
#include "protocol/commitment_verify.hpp"
#include "protocol/domain_tags.hpp"

namespace {

using ozra::protocol::AssembleError;
using ozra::protocol::CommitmentDecision;
using ozra::protocol::CommitmentEnvelope;
using ozra::records::ActionContent;
using ozra::records::SignatureEntry;

// A view over the string's own bytes with no copy, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Builds a minimal `ActionContent` with a fixed capture time, an empty agent identity, an allow
// policy, trust L0 and action hash "h". `tail` is spliced in after `action_hash` and before the
// closing brace, so it must begin with a comma.
ActionContent content_from(std::string_view action, std::string_view tail = "") {
    const std::string text = R"({"action_version":"ozra-action/2.0","captured_at":"2025-01-02T03:04:05Z",)"
                             R"("agent_identity":"","action":)" +
                             std::string(action) +
                             R"(,"policy":{"rule_id":"","rule_display":"","matched_conditions":[],)"
                             R"("decision_path":"allow"},"trust_level":"L0","action_hash":"h")" +
                             std::string(tail) + "}";
    auto content = ozra::json::read_text<ActionContent>(text);
    EXPECT_TRUE(content) << content.error().text();
    return *content;
}

// Wraps the content in a receipt whose other members are left default-constructed.
ozra::records::ActionReceipt receipt_of(ActionContent content) {
    ozra::records::ActionReceipt receipt;
    receipt.content = std::move(content);
    return receipt;
}

// With no chain members and no classification, the canonical bytes leave out `chain_prev`,
// `session_id`, `seq`, `taxonomy_hash` and `resource_class`. The keys that remain are sorted, and
// an empty `chain_head` is still written.
TEST(CommitmentEnvelope, FromAReceiptWithoutChainOrClassification) {
    const auto receipt =
        receipt_of(content_from(R"({"verb":"llm_call","tool_name":"","workflow":"","account":"","fields":{}})"));
    const CommitmentEnvelope envelope =
        ozra::protocol::commitment_envelope_for_receipt(receipt, CommitmentDecision::Allow, "");
    EXPECT_EQ(ozra::protocol::commitment_canonical_bytes(envelope).value(),
              R"({"action_hash":"h","chain_head":"","coarse_verb":"llm_call","decision":"allow",)"
              R"("occurred_at":"2025-01-02T03:04:05Z","primitive":"execute","trust_level":"L0"})");
}

// `resource_class` and `taxonomy_hash` come from the `ert` block. `session_id`, `seq` and
// `prev_receipt_hash` become the chain members.
TEST(CommitmentEnvelope, CopiesChainMembersAndClassification) {
    const std::string ert =
        R"("ert":{"observed_facts":{},"resource_class":"rc","effect":"spend","egress":"local",)"
        R"("observability":"wire","taxonomy_hash":"th"})";
    auto content = content_from(R"({"verb":"payment",)" + ert + R"(,"tool_name":"","workflow":"","account":"","fields":{}})",
                                R"(,"session_id":"s","seq":0,"prev_receipt_hash":"p")");
    // Trust is overwritten after parsing, so the envelope's "L1" proves it reads `trust_level`
    // from the content field.
    content.trust_level = ozra::records::TrustLevel::L1;
    const CommitmentEnvelope envelope =
        ozra::protocol::commitment_envelope_for_receipt(receipt_of(content), CommitmentDecision::Suspended, "head");
    // In positional order: action_hash, chain_prev, chain_head, session_id, seq, primitive,
    // coarse_verb, taxonomy_hash, resource_class, trust_level, decision, occurred_at.
    const CommitmentEnvelope expected{"h", "p", "head", "s", 0u, "move-value", "payment", "th", "rc", "L1", "suspended",
                                      "2025-01-02T03:04:05Z"};
    EXPECT_EQ(envelope, expected);
    // A `seq` of 0 that is present is still written, unlike the absent `seq` in the previous test.
    EXPECT_NE(ozra::protocol::commitment_canonical_bytes(envelope).value().find("\"seq\":0"), std::string::npos);
}

// Each verb maps to exactly one primitive, and three verbs share "execute". The decision is
// written in lowercase.
TEST(CommitmentEnvelope, PrimitiveFollowsTheVerb) {
    const std::pair<const char*, const char*> table[] = {
        {"llm_call", "execute"},         {"tool_call", "execute"}, {"http_request", "execute"},
        {"payment", "move-value"},       {"data_export", "disclose"},
        {"account_change", "change-authority"}, {"delete", "destroy"},
    };
    for (const auto& [verb, primitive] : table) {
        const auto receipt = receipt_of(content_from(std::string(R"({"verb":")") + verb +
                                                     R"(","tool_name":"","workflow":"","account":"","fields":{}})"));
        const auto envelope = ozra::protocol::commitment_envelope_for_receipt(receipt, CommitmentDecision::Block, "");
        EXPECT_EQ(envelope.primitive, primitive);
        EXPECT_EQ(envelope.coarse_verb, verb);
        EXPECT_EQ(envelope.decision, "block");
    }
}

// The hash-like members are 64 characters each. Only their length matters for the shape tests that
// use this envelope.
const CommitmentEnvelope kEnvelope{std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'), "sess-1", 0u,
                                   "move-value", "payment", std::string(64, 'd'), "payment_endpoint", "L1",
                                   "suspended", "2025-01-02T03:04:05Z"};

CommitmentEnvelope sample_envelope() {
    // The same values as kEnvelope, with hex pairs as in the vector below.
    CommitmentEnvelope e = kEnvelope;
    // Repeating a two-character hex pair 32 times gives 64 hex characters, which is 32 bytes.
    auto pairs = [](const char* two) {
        std::string out;
        for (int i = 0; i < 32; ++i) out += two;
        return out;
    };
    e.action_hash = pairs("a1");
    e.chain_prev = pairs("b2");
    e.chain_head = pairs("c3");
    e.taxonomy_hash = pairs("d4");
    return e;
}

// The seed is bytes 0 to 31, so the key, and therefore every Ed25519 signature made with it, is
// reproducible.
ozra::keys::Ed25519Signer seeded_key() {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i);
    return ozra::keys::identity_key_from_seed(seed);
}

// Made with PyNaCl (seed 00 01 .. 1f) over the commitment tag and the rfc8785 package's
// canonical bytes of the same envelope; the fingerprint with the blake3 package.
constexpr const char* kPyNaClSignature =
    "svrD9uJCEbN0CoWHWDOIY54aRLENhpCfFdLu1OZoVKpjmi4EszIOaLzwln+R2PUh2G9QYjgRS9ykVb1MR5JVCw==";
constexpr const char* kPublicKey = "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg=";
constexpr const char* kFingerprint = "98ba85304ac639f0f55daab01ad6d592be44a125d9b3b65e1efca5b96960baec";

// Ed25519 signing is deterministic, so signing the same tag and canonical bytes with the same seed
// must reproduce the independently made signature byte for byte.
TEST(SignCommitmentEnvelope, OperatorSignatureMatchesAnIndependentSigner) {
    const auto key = seeded_key();
    const auto signed_commitment =
        ozra::protocol::sign_commitment_envelope(ozra::protocol::OperatorSigner(key), sample_envelope());
    ASSERT_TRUE(signed_commitment);
    EXPECT_EQ(signed_commitment->signature, kPyNaClSignature);
    EXPECT_EQ(signed_commitment->signer_pubkey_b64, kPublicKey);
    EXPECT_EQ(signed_commitment->signer_fpr, kFingerprint);
    EXPECT_EQ(signed_commitment->envelope, sample_envelope());

    // Verifies from the written JSON text rather than from the struct. This checks that parsing
    // and re-canonicalising on the verifier side yields the bytes that were signed.
    const std::string envelope_json = ozra::json::to_json(signed_commitment->envelope);
    const auto verdict = ozra::protocol::verify_commitment_envelope(bytes_of(envelope_json), kPublicKey,
                                                                    kPyNaClSignature, kFingerprint);
    EXPECT_EQ(verdict.kind, ozra::protocol::CommitmentVerdict::Kind::Valid);
    EXPECT_EQ(verdict.signer_fpr, kFingerprint);
}

// `sign_and_commit` signs the receipt and the envelope with the same key. The receipt's
// `agent_identity` is set to that key's base64 public key.
TEST(SignAndCommit, ReceiptAndEnvelopeBothVerify) {
    const auto key = seeded_key();
    auto content = content_from(R"({"verb":"delete","tool_name":"rm","workflow":"w","account":"a","fields":{}})",
                                R"(,"session_id":"s","seq":7)");
    const auto made = ozra::protocol::sign_and_commit(ozra::protocol::OperatorSigner(key), content,
                                                      CommitmentDecision::Allow, std::string(64, '0'));
    ASSERT_TRUE(made);
    const auto& [receipt, commitment] = *made;
    EXPECT_EQ(receipt.content.agent_identity, key.public_key_b64());
    EXPECT_EQ(commitment.envelope.action_hash, receipt.content.action_hash);
    EXPECT_EQ(commitment.envelope.chain_head, ozra::protocol::GENESIS_CHAIN_HEAD);
    EXPECT_EQ(commitment.envelope.seq, 7u);
    EXPECT_EQ(commitment.envelope.primitive, "destroy");

    // The signed message is the domain tag followed by the canonical bytes. It is checked directly
    // with libsodium, independently of the library's own verifier.
    const std::string message = std::string(ozra::protocol::COMMITMENT_SIGNING_DOMAIN) +
                                ozra::protocol::commitment_canonical_bytes(commitment.envelope).value();
    const auto signature = ozra::crypto::base64_decode(commitment.signature).value();
    // Ed25519 detached signatures are 64 bytes; `crypto_sign_verify_detached` returns 0 on
    // success.
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), bytes_of(message).data(), message.size(),
                                          key.public_key().data()),
              0);
}

// A signer that returns a preset result, so each shape rule can be driven directly. `sign_calls`
// is mutable because `sign` is const.
class ScriptedSigner final : public ozra::protocol::ReceiptSigner {
public:
    std::vector<std::string> keys;
    // The default is an empty entry list, which the commitment shape check rejects.
    std::expected<std::vector<SignatureEntry>, AssembleError> result = std::vector<SignatureEntry>{};
    mutable int sign_calls = 0;

    std::string_view algorithm() const override { return "scripted"; }
    std::expected<std::vector<SignatureEntry>, AssembleError> sign(std::span<const std::uint8_t>) const override {
        ++sign_calls;
        return result;
    }
    // With no keys set, this returns an empty list.
    std::vector<std::string> public_keys() const override { return keys; }
};

// Only the third member, the key, varies. "sig" is what a successful sign passes through as the
// signature.
SignatureEntry entry_for(std::string key) { return {"anything", "anyone", std::move(key), "sig", {}, {}}; }

// With no public key, the call must fail before `sign` runs, so the call count stays at 0.
TEST(SignCommitmentEnvelope, NoKeyFailsBeforeSigning) {
    ScriptedSigner signer;
    const auto r = ozra::protocol::sign_commitment_envelope(signer, kEnvelope);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "NoPublicKey");
    EXPECT_EQ(signer.sign_calls, 0);
}

// The rejected results are no entries, two entries, and a single entry under a key other than the
// signer's first key. All three give the same code and text.
TEST(SignCommitmentEnvelope, SignerShapeIsChecked) {
    const std::string key = kPublicKey;
    const std::string other = "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=";
    const std::vector<std::vector<SignatureEntry>> bad_results = {
        {},
        {entry_for(key), entry_for(key)},
        {entry_for(other)},
    };
    for (const auto& result : bad_results) {
        ScriptedSigner signer;
        signer.keys = {key};
        signer.result = result;
        const auto r = ozra::protocol::sign_commitment_envelope(signer, kEnvelope);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), "CommitmentSignerShape");
        EXPECT_EQ(r.error().display(), "commitment signer did not return a single operator Ed25519 entry");
    }
    // A key text without a fingerprint (not base64 of 32 bytes), even with a matching entry.
    ScriptedSigner short_key;
    short_key.keys = {"AAAA"};
    short_key.result = std::vector<SignatureEntry>{entry_for("AAAA")};
    EXPECT_EQ(ozra::protocol::sign_commitment_envelope(short_key, kEnvelope).error().code(), "CommitmentSignerShape");
}

// Only the first public key is compared with the entry. "second" is never examined, and the
// entry's signature text "sig" is returned unchanged.
TEST(SignCommitmentEnvelope, OnlyTheFirstKeyCounts) {
    ScriptedSigner signer;
    signer.keys = {kPublicKey, "second"};
    signer.result = std::vector<SignatureEntry>{entry_for(kPublicKey)};
    const auto r = ozra::protocol::sign_commitment_envelope(signer, kEnvelope);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->signer_fpr, kFingerprint);
    EXPECT_EQ(r->signer_pubkey_b64, kPublicKey);
    EXPECT_EQ(r->signature, "sig");
}

// Two `sign` calls show that the receipt was signed and then the commitment was attempted. Because
// the commitment failed, the whole call fails and no receipt is returned.
TEST(SignAndCommit, CommitmentFailureLeavesNoReceipt) {
    ScriptedSigner signer;
    signer.keys = {kPublicKey};
    signer.result = std::vector<SignatureEntry>{};  // receipt signs fine, the commitment is refused
    const auto r = ozra::protocol::sign_and_commit(signer, content_from(R"({"verb":"llm_call","tool_name":"",)"
                                                                        R"("workflow":"","account":"","fields":{}})"),
                                                   CommitmentDecision::Allow, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "CommitmentSignerShape");
    EXPECT_EQ(signer.sign_calls, 2);

    // An error from the signer itself passes through with its own code instead of becoming a shape
    // error.
    signer.result = std::unexpected(AssembleError{AssembleError::ApproverIsOperator{}});
    const auto first = ozra::protocol::sign_and_commit(
        signer, content_from(R"({"verb":"llm_call","tool_name":"","workflow":"","account":"","fields":{}})"),
        CommitmentDecision::Allow, "");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code(), "ApproverIsOperator");
}

// `write_commitment_entry` writes a "commitment" member into an object that is already open, using
// the writer's state to place the separating comma.
TEST(CommitmentEntry, WrittenAfterThePrecedingMember) {
    ozra::protocol::SignedCommitment commitment;
    commitment.envelope = {"h", std::nullopt, "head", std::nullopt, 0u, "execute", "tool_call", std::nullopt,
                           std::nullopt, "L0", "allow", "t"};
    commitment.signature = "sig";
    commitment.signer_fpr = "fpr";
    commitment.signer_pubkey_b64 = "pk";
    std::string out;
    ozra::json::Writer writer(out);
    writer.begin_object();
    writer.key("receipt");
    writer.u64(1);
    ozra::protocol::write_commitment_entry(writer, commitment);
    writer.end_object();
    // Inside `envelope`, the members follow declaration order rather than sorted order, and absent
    // optionals are left out.
    EXPECT_EQ(out,
              R"({"receipt":1,"commitment":{"envelope":{"action_hash":"h","chain_head":"head","seq":0,)"
              R"("primitive":"execute","coarse_verb":"tool_call","trust_level":"L0","decision":"allow",)"
              R"("occurred_at":"t"},"signature":"sig","signer_fpr":"fpr","signer_pubkey_b64":"pk"}})");

    // As the first member: no comma in front.
    std::string alone;
    ozra::json::Writer first(alone);
    first.begin_object();
    ozra::protocol::write_commitment_entry(first, commitment);
    first.end_object();
    // `rfind` with position 0 acts as a starts-with test, so the entry must open the object
    // directly with no leading comma.
    EXPECT_EQ(alone.rfind("{\"commitment\":{\"envelope\":{", 0), 0u);
}

}  // namespace
