// Single-approver and quorum assembly with signers Python cannot hand in (one without a
// key, one whose commitment signature comes back in the wrong shape), and the quorum's
// signed bytes written around the quorum block.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "content_fixtures.hpp"
#include "crypto/base64.hpp"
#include "keys/ed25519_signer.hpp"
#include "keys_test_support.hpp"
#include "platform/bytes.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/cosign.hpp"
#include "protocol/l1_assembly.hpp"
#include "protocol/quorum_assembly.hpp"
#include "protocol/quorum_bytes.hpp"
#include "protocol/signature_check.hpp"

namespace {

using ozra::protocol::AssembleError;
using ozra::records::ActionContent;
using ozra::records::ApproverRecord;
using ozra::records::SignatureEntry;

// Builds an action record by parsing JSON text with the agent identity spliced in. `extra` is
// pasted just before the closing brace, so it must begin with a comma. EXPECT_TRUE is used rather
// than ASSERT_TRUE because gtest's ASSERT macros only work in functions returning void.
ActionContent suspended_body(const std::string& agent_identity, const std::string& extra = "") {
    const std::string text =
        R"({"action_version":"ozra-action/2.0","captured_at":"2025-01-01T00:00:00Z","agent_identity":")" +
        agent_identity +
        R"(","action":{"verb":"tool_call","tool_name":"t","workflow":"w","account":"a","fields":{}},)"
        R"("policy":{"rule_id":"r","rule_display":"","matched_conditions":[],"decision_path":"allow"},)"
        R"("trust_level":"L0","action_hash":"")" +
        extra + "}";
    auto content = ozra::json::read_text<ActionContent>(text);
    EXPECT_TRUE(content) << content.error().text();
    return *content;
}

// The identity is whatever the caller's lane checks against. The L1 test passes a plain name,
// while the quorum test passes the approver's public key, which is also the roster member.
ApproverRecord record_for(const std::string& identity) {
    return ApproverRecord{ozra::records::ApproverDecision::Approved, identity, "ok", "2025-01-01T00:01:00Z", {}};
}

// Returns the base64 of a raw Ed25519 signature over the message bytes. This is the form the
// assembly functions take for an approver's signature.
std::string sign_b64(const ozra::keys::Ed25519Signer& key, std::string_view message) {
    const auto signature = key.sign_raw(ozra::platform::as_bytes(message));
    return ozra::crypto::base64_encode(signature);
}

// Reports no public keys and fails the test if sign() is ever reached. A passing refusal test
// therefore also shows that assembly asks for a key before it signs anything.
class KeylessSigner final : public ozra::protocol::ReceiptSigner {
public:
    std::string_view algorithm() const override { return "none"; }
    // The empty list is only there so the override has something to return. ADD_FAILURE marks the
    // test failed but lets it run on.
    std::expected<std::vector<SignatureEntry>, AssembleError> sign(std::span<const std::uint8_t>) const override {
        ADD_FAILURE() << "a signer without a key was asked to sign";
        return std::vector<SignatureEntry>{};
    }
    std::vector<std::string> public_keys() const override { return {}; }
};

// The operator key whose second signature (the commitment's) comes back twice.
class DoublingSigner final : public ozra::protocol::ReceiptSigner {
public:
    // Wraps the real operator signer, so every answer except the doctored one is a genuine
    // signature from the same key.
    explicit DoublingSigner(const ozra::keys::Ed25519Signer& key) : inner_(key) {}
    std::string_view algorithm() const override { return inner_.algorithm(); }
    std::expected<std::vector<SignatureEntry>, AssembleError> sign(std::span<const std::uint8_t> message) const override {
        auto entries = inner_.sign(message);
        // The counter only moves when the inner call succeeds, because `entries &&`
        // short-circuits. On the second counted call, the first entry is appended again, so that
        // result has two entries.
        if (entries && ++calls_ == 2) entries->push_back(entries->front());
        return entries;
    }
    std::vector<std::string> public_keys() const override { return inner_.public_keys(); }

private:
    ozra::protocol::OperatorSigner inner_;
    // This is mutable because sign() is const. Each test builds a fresh DoublingSigner as a
    // temporary, so the count starts at zero for every assembly.
    mutable int calls_ = 0;
};

// The leading comma lets this be passed as suspended_body's `extra`, adding a top-level
// `time_anchor` member. Its values only need to parse, because the refusal is expected before they
// matter.
const std::string kAnchor =
    R"(,"time_anchor":{"kind":"rfc3161","token_b64":"AAAA","tsa":"t","anchored_hash":"00"})";

// Both lanes are checked. The quorum call gets a threshold of 0, an empty roster and no parts, so
// nothing else could pass, and only the error code decides the outcome.
TEST(Assembly, SignerWithoutKeyIsRefusedBeforeAnythingElse) {
    KeylessSigner signer;
    // The body also carries an anchor: the key is asked for first.
    const auto l1 = ozra::protocol::assemble_l1_from_parts(signer, suspended_body("k", kAnchor), record_for("a"), "a",
                                                           "s", std::nullopt, "head");
    ASSERT_FALSE(l1);
    EXPECT_EQ(l1.error().code(), "NoPublicKey");
    const auto quorum = ozra::protocol::assemble_quorum_from_parts(signer, suspended_body("k", kAnchor), 0, {}, {},
                                                                   "head");
    ASSERT_FALSE(quorum);
    EXPECT_EQ(quorum.error().code(), "NoPublicKey");
}

TEST(Assembly, CommitmentSignatureOfTheWrongShapeFailsTheL1Lane) {
    const auto operator_key = ozra_test::filled_key(1);
    const auto approver = ozra_test::filled_key(2);
    const ActionContent body = suspended_body(operator_key.public_key_b64());
    const ApproverRecord record = record_for("approver");
    // The approver signs approval_payload of the promoted L1 content, not of the suspended body.
    // This is the message the assembly checks the signature against.
    const auto promoted = ozra::protocol::build_l1_content(body, record, std::nullopt);
    ASSERT_TRUE(promoted);
    const std::string signature = sign_b64(approver, ozra::protocol::approval_payload(*promoted));

    // The same parts assemble with the plain operator signer.
    ASSERT_TRUE(ozra::protocol::assemble_l1_from_parts(ozra::protocol::OperatorSigner(operator_key), body, record,
                                                       approver.public_key_b64(), signature, std::nullopt, "h"));
    // The inputs are identical to the successful call above and only the signer differs. The
    // CommitmentSignerShape error can therefore come only from the duplicated entry on the second
    // sign call.
    const auto r = ozra::protocol::assemble_l1_from_parts(DoublingSigner(operator_key), body, record,
                                                          approver.public_key_b64(), signature, std::nullopt, "h");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "CommitmentSignerShape");
}

TEST(Assembly, CommitmentSignatureOfTheWrongShapeFailsTheQuorumLane) {
    const auto operator_key = ozra_test::filled_key(1);
    const auto approver = ozra_test::filled_key(2);
    const ActionContent body = suspended_body(operator_key.public_key_b64());
    // There is a single-member roster with threshold 1, so one valid approver part is enough for
    // the quorum to assemble.
    const std::vector<std::string> roster = {approver.public_key_b64()};
    const ApproverRecord record = record_for(approver.public_key_b64());
    // The cosign payload is derived from the quorum base built from the body, threshold and
    // roster, combined with the approver's own record.
    const auto base = ozra::protocol::build_quorum_base(body, 1, roster);
    ASSERT_TRUE(base);
    const std::vector<ozra::protocol::QuorumPart> parts = {
        {record, approver.public_key_b64(),
         sign_b64(approver, ozra::protocol::multi_approval_cosign_payload(*base, record))}};

    ASSERT_TRUE(ozra::protocol::assemble_quorum_from_parts(ozra::protocol::OperatorSigner(operator_key), body, 1,
                                                           roster, parts, "h"));
    const auto r =
        ozra::protocol::assemble_quorum_from_parts(DoublingSigner(operator_key), body, 1, roster, parts, "h");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "CommitmentSignerShape");
}

// Both an absent head and an empty string map to 64 '0' characters. Any other text comes back
// unchanged, leading space included, so there is no trimming or format check.
TEST(Assembly, ChainHeadOrGenesis) {
    EXPECT_EQ(ozra::protocol::chain_head_or_genesis(std::nullopt), std::string(64, '0'));
    EXPECT_EQ(ozra::protocol::chain_head_or_genesis(""), std::string(64, '0'));
    EXPECT_EQ(ozra::protocol::chain_head_or_genesis(" x"), " x");
}

}  // namespace

namespace {

// The bytes written around the quorum block equal the whole content canonicalized with its
// approvers list replaced, for a content with every member set (members on both sides).
TEST(QuorumBytes, EqualTheWholeContentWithItsApproversReplaced) {
    // The fixture must carry a multi_approval block, because the lines below dereference it.
    auto content = ozra::json::read_text<ActionContent>(content_fixtures::kFull);
    ASSERT_TRUE(content) << content.error().text();
    const ApproverRecord record = record_for("k9");
    // A deep clone is compared rather than the parsed content, so editing `expected` cannot change
    // what QuorumBytes was built from.
    ActionContent expected = ozra::records::clone_action_content(*content);

    ozra::protocol::QuorumBytes bytes(*content);
    // base() is the content with an empty approvers list, and with_record(r) is the content with
    // exactly [r]. The free function quorum_record_canonical_bytes gives the same bytes as the
    // member call.
    expected.multi_approval->approvers.clear();
    EXPECT_EQ(bytes.base(), ozra::protocol::canonical_content_bytes(expected));
    expected.multi_approval->approvers.assign(1, record);
    EXPECT_EQ(bytes.with_record(record), ozra::protocol::canonical_content_bytes(expected));
    EXPECT_EQ(ozra::protocol::quorum_record_canonical_bytes(*content, record),
              ozra::protocol::canonical_content_bytes(expected));
    // Feeding back the content's own approvers reproduces its complete canonical bytes, so the
    // bytes split around the list lose nothing.
    EXPECT_EQ(bytes.with_records(content->multi_approval->approvers), ozra::protocol::canonical_content_bytes(*content));

    // Without a quorum block every call gives the content's own bytes.
    content->multi_approval.reset();
    // With no quorum block, with_record ignores its record and returns the plain canonical bytes.
    ozra::protocol::QuorumBytes plain(*content);
    EXPECT_EQ(plain.with_record(record), ozra::protocol::canonical_content_bytes(*content));
    EXPECT_EQ(ozra::protocol::quorum_base_canonical_bytes(*content), ozra::protocol::canonical_content_bytes(*content));
}

}  // namespace

namespace {

// A remembered signature stands only for the same key, algorithm and tagged message.
TEST(CheckedSignatures, MatchOnlyTheSameEntryOverTheSameBytes) {
    ozra::protocol::CheckedSignatures checked;
    // The length of 8 is needed because of the embedded NUL. The const char* constructor would
    // stop at it and store only "tag".
    checked.add("key", "sig", std::string("tag\0body", 8));
    const SignatureEntry entry{"Ed25519", "approver", "key", "sig", {}, {}};
    const std::string_view tag("tag\0", 4);
    // contains() matches when tag plus body concatenate to the stored message. A one-byte change,
    // a trailing byte or a different tag each miss.
    EXPECT_TRUE(checked.contains(entry, tag, "body"));
    EXPECT_FALSE(checked.contains(entry, tag, "bodx"));
    EXPECT_FALSE(checked.contains(entry, tag, "body "));
    EXPECT_FALSE(checked.contains(entry, std::string_view("tax\0", 4), "body"));
    // Where the tag ends does not matter, the bytes do.
    EXPECT_TRUE(checked.contains(entry, "", std::string_view("tag\0body", 8)));
    SignatureEntry other_key = entry;
    other_key.public_key = "yek";
    EXPECT_FALSE(checked.contains(other_key, tag, "body"));
    SignatureEntry other_algorithm = entry;
    other_algorithm.algorithm = "ed25519";
    EXPECT_FALSE(checked.contains(other_algorithm, tag, "body"));
    SignatureEntry other_signature = entry;
    other_signature.signature = "gis";
    EXPECT_FALSE(checked.contains(other_signature, tag, "body"));
    // Without a record the check itself runs: a malformed key is refused.
    EXPECT_FALSE(ozra::protocol::verify_signature_entry(other_key, tag, "body", &checked));
}

}  // namespace
