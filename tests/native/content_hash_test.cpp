// Canonical content bytes and the digests built on them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "content_fixtures.hpp"
#include "crypto/blake3_digest.hpp"
#include "json/canonical.hpp"
#include "json/record.hpp"
#include "platform/panic.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"

namespace {

using content_fixtures::kFull;
using content_fixtures::kMinimal;
using ozra::records::ActionContent;
namespace protocol = ozra::protocol;

// Parses with the byte reader. On failure it records a non-fatal failure carrying the parser's
// message and returns a default content, so the calling test still reaches its own checks.
ActionContent read(const std::string& text) {
    auto c = ozra::json::read_bytes<ActionContent>(text);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().text());
    return c ? *c : ActionContent{};
}

// Builds the expected digest straight from blake3 and hex, apart from the protocol functions under
// test.
std::string blake3_hex(std::string_view bytes) { return ozra::crypto::to_hex(ozra::crypto::blake3(bytes)); }

TEST(ContentHash, DomainTagsEndInOneNul) {
    for (std::string_view tag :
         {protocol::ACTION_SIGNING_DOMAIN, protocol::SUSPEND_SIGNING_DOMAIN, protocol::DECISION_SIGNING_DOMAIN,
          protocol::APPROVAL_SIGNING_DOMAIN, protocol::COMMITMENT_SIGNING_DOMAIN, protocol::APPROVAL_TOKEN_DOMAIN,
          protocol::DELEGATION_SIGNING_DOMAIN, protocol::MANDATE_SIGNING_DOMAIN, protocol::CHAIN_LINK_DOMAIN,
          protocol::AUDIT_ENTRY_DOMAIN, protocol::APPROVAL_KEY_DOMAIN}) {
        EXPECT_EQ(tag.back(), '\0');
        // Finding the first NUL at size() - 1 proves the trailing NUL is the only one in the tag.
        EXPECT_EQ(tag.find('\0'), tag.size() - 1);
    }
    // The explicit length 19 keeps the trailing NUL in the view; the link and spec hash tests
    // below frame their bytes with this exact tag.
    EXPECT_EQ(protocol::CHAIN_LINK_DOMAIN, std::string_view("ozra-rcpt-chain/v1\0", 19));
}

TEST(ContentHash, MinimalCanonicalBytes) {
    // Canonical bytes sort keys at every level (action before action_version, account before
    // fields) and leave out the top-level action_hash, unlike kMinimal's declaration order.
    EXPECT_EQ(protocol::canonical_content_bytes(read(kMinimal)),
              R"({"action":{"account":"","fields":{},"tool_name":"","verb":"llm_call","workflow":""},)"
              R"("action_version":"","agent_identity":"","captured_at":"",)"
              R"("policy":{"decision_path":"allow","matched_conditions":[],"rule_display":"","rule_id":""},)"
              R"("trust_level":"L0"})");
}

TEST(ContentHash, ActionHashIsBlake3OfCanonicalBytes) {
    const ActionContent c = read(kFull);
    const std::string bytes = protocol::canonical_content_bytes(c);
    // The content hash is the bare blake3 of the canonical bytes, with no domain tag in front.
    EXPECT_EQ(protocol::content_hash_hex(c), blake3_hex(bytes));
    // Integers beyond 2^53 go through their double.
    EXPECT_NE(bytes.find(R"("seq":18446744073709552000)"), std::string::npos);
    // 2^53 + 1 has no exact double, so 9007199254740993 comes out as 9007199254740992, just as the
    // u64 maximum above comes out as 18446744073709552000.
    EXPECT_NE(bytes.find(R"("big":9007199254740992)"), std::string::npos);
    // The top-level action_hash is out, the nested one stays.
    EXPECT_EQ(bytes.find(R"("action_hash":"9999")"), std::string::npos);
    EXPECT_NE(bytes.find(R"("action_hash":"nested members of this name stay")"), std::string::npos);
}

TEST(ContentHash, AnchoredHashLeavesOutOnlyTheTopLevelTimeAnchor) {
    ActionContent c = read(kFull);
    const std::string anchored = protocol::anchored_content_hash(c);
    const std::string action = protocol::content_hash_hex(c);

    // The expected anchored hash is rebuilt by erasing both top-level keys from the content's
    // value before raw canonicalization.
    ozra::json::Value v = ozra::records::action_content_to_value(c);
    v.as_object().erase("action_hash");
    v.as_object().erase("time_anchor");
    auto bytes = ozra::json::raw_canonical_bytes(v);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(anchored, blake3_hex(*bytes));

    // Changing the anchor token moves the content hash but not the anchored hash, and dropping the
    // anchor altogether gives the same anchored hash as having one.
    c.time_anchor->token_b64 = "BBBB";
    EXPECT_EQ(protocol::anchored_content_hash(c), anchored);
    EXPECT_NE(protocol::content_hash_hex(c), action);
    c.time_anchor.reset();
    EXPECT_EQ(protocol::anchored_content_hash(c), anchored);
    // A member named time_anchor inside action.fields is still hashed, since only the top-level
    // key is erased.
    c.action.fields.insert("time_anchor", "nested");
    EXPECT_NE(protocol::anchored_content_hash(c), anchored);
}

TEST(ContentHash, LinkHashFramesSessionSeqAndStoredActionHash) {
    ActionContent c = read(kMinimal);
    c.session_id = "s";
    c.seq = 2;
    c.action_hash = std::string(64, 'a');
    // Each part is an 8-byte little-endian length followed by its bytes, and seq is itself an
    // 8-byte little-endian integer framed with length 8. This gives 19 for the tag, 9 for "s", 16
    // for seq and 72 for the 64-character hash, 116 in all.
    std::string framed(protocol::CHAIN_LINK_DOMAIN);
    framed += std::string("\x01\0\0\0\0\0\0\0", 8) + "s";
    framed += std::string("\x08\0\0\0\0\0\0\0", 8) + std::string("\x02\0\0\0\0\0\0\0", 8);
    framed += std::string("\x40\0\0\0\0\0\0\0", 8) + c.action_hash;
    ASSERT_EQ(framed.size(), 116U);
    EXPECT_EQ(protocol::receipt_link_hash(c), blake3_hex(framed));

    ActionContent absent = read(kMinimal);
    ActionContent empty = absent;
    empty.session_id = "";
    empty.seq = 0;
    // An absent session_id or seq frames the same as an empty string or zero, so the link hash
    // cannot tell them apart.
    EXPECT_EQ(protocol::receipt_link_hash(absent), protocol::receipt_link_hash(empty));
}

TEST(ContentHash, AdvanceChainState) {
    // With no prior receipt the chain starts at seq 0 and any earlier prev_receipt_hash is
    // cleared.
    ActionContent first = read(kMinimal);
    first.prev_receipt_hash = "stale";
    protocol::advance_chain_state(first, "sess", nullptr);
    EXPECT_EQ(first.session_id, "sess");
    EXPECT_EQ(first.seq, 0U);
    EXPECT_FALSE(first.prev_receipt_hash.has_value());

    ActionContent prior = read(kMinimal);
    prior.seq = 4;
    prior.action_hash = "abc";
    ActionContent next = read(kMinimal);
    protocol::advance_chain_state(next, "sess", &prior);
    EXPECT_EQ(next.seq, 5U);
    // The next receipt takes the prior seq plus one and links to the prior's link hash, which is
    // built from its stored action_hash "abc".
    EXPECT_EQ(next.prev_receipt_hash, protocol::receipt_link_hash(prior));

    // An absent prior seq counts as 0, so the next seq is 1.
    prior.seq.reset();
    protocol::advance_chain_state(next, "sess", &prior);
    EXPECT_EQ(next.seq, 1U);

    // A prior at the largest u64 panics instead of wrapping to 0.
    prior.seq = std::numeric_limits<std::uint64_t>::max();
    EXPECT_THROW(protocol::advance_chain_state(next, "sess", &prior), ozra::Panic);
}

TEST(ContentHash, ActionSpecHashCoversTheActionOnly) {
    const ActionContent c = read(kMinimal);
    // The spec JSON writes absent domain, action and target_host as null but leaves out ert,
    // mandate, result_hash and error, and it is framed with the chain-link tag.
    const std::string spec = R"({"account":"","action":null,"domain":null,"fields":{},"target_host":null,)"
                             R"("tool_name":"","verb":"llm_call","workflow":""})";
    EXPECT_EQ(protocol::action_spec_hash(c), blake3_hex(std::string(protocol::CHAIN_LINK_DOMAIN) + spec));

    ActionContent other = read(kFull);
    other.action = c.action;
    EXPECT_EQ(protocol::action_spec_hash(other), protocol::action_spec_hash(c));
    // An empty domain hashes differently from an absent one.
    other.action.domain = "";
    EXPECT_NE(protocol::action_spec_hash(other), protocol::action_spec_hash(c));
    other = c;
    // result_hash and error don't enter the spec hash.
    other.action.result_hash = "r";
    other.action.error = "e";
    EXPECT_EQ(protocol::action_spec_hash(other), protocol::action_spec_hash(c));
}

TEST(ContentHash, CloneKeepsTheHashAndQuorumEditsStayOnTheCopy) {
    const ActionContent source = read(kFull);
    const std::string before = protocol::canonical_content_bytes(source);
    ActionContent copy = ozra::records::clone_action_content(source);
    EXPECT_EQ(protocol::canonical_content_bytes(copy), before);
    copy.multi_approval->approvers.clear();
    // An emptied approvers list is still written as [] rather than left out.
    EXPECT_NE(protocol::canonical_content_bytes(copy).find(R"("approvers":[])"), std::string::npos);
    EXPECT_EQ(protocol::canonical_content_bytes(source), before);
}

TEST(ContentHash, VerbToValue) {
    EXPECT_EQ(protocol::verb_to_value(ozra::records::Verb::DataExport), ozra::json::Value("data_export"));
    // display_name gives the enumerator's CamelCase name, not the snake_case wire text such as
    // key_rotation.
    EXPECT_EQ(ozra::json::display_name(ozra::records::ReceiptKind::KeyRotation), "KeyRotation");
    EXPECT_EQ(ozra::json::display_name(ozra::records::RotationRole::Decision), "Decision");
}

}  // namespace
