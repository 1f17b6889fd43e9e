// Payment-mandate hashes against the canonical texts written out by hand from the claims
// and mandate layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/blake3_digest.hpp"
#include "json/record.hpp"
#include "protocol/mandate.hpp"

namespace {

namespace protocol = ozra::protocol;
namespace json = ozra::json;
using namespace ozra::records;

// Returns the BLAKE3 digest of the bytes as hex text.
std::string blake3_hex(std::string_view bytes) { return ozra::crypto::to_hex(ozra::crypto::blake3(bytes)); }

// The keys are in sorted order with no whitespace. This is the canonical form the claims hash is
// expected to be taken over.
constexpr std::string_view kPlainClaims =
    R"({"amount_minor":1250,"currency":"EUR","expiry":"2026-01-01T00:00:00Z","nonce":"n1","payee":"shop.example"})";

// The last three members are left empty, so only the five required claims appear in the canonical
// text.
MandateClaims plain_claims() { return MandateClaims{1250, "EUR", "shop.example", "2026-01-01T00:00:00Z", "n1", {}, {}, {}}; }

// Key and signature are fixed strings. Tests vary only the kind, the role and the claims.
MandateHop hop(MandateKind kind, MandateRole role, MandateClaims claims) {
    return MandateHop{kind, role, "PK=", "SIG==", std::move(claims)};
}

TEST(Mandate, PlainClaimsObjectAndHash) {
    const MandateClaims claims = plain_claims();
    const json::Value object = protocol::mandate_claims_to_json(claims);
    ASSERT_TRUE(object.is_object());
    EXPECT_EQ(object.as_object().size(), 5u);
    // The claims hash is plain BLAKE3 over the canonical claims text, with no domain tag. Compare
    // the hop message below, which does carry a tag.
    EXPECT_EQ(protocol::mandate_claims_hash(hop(MandateKind::Intent, MandateRole::User, claims)), blake3_hex(kPlainClaims));
    // Computed with an independent BLAKE3 implementation over the text above.
    EXPECT_EQ(blake3_hex(kPlainClaims), "c154eac894b8ae17d3bfb7b147cd28230b13c631f72c0a03ab5c37554142fc69");
}

TEST(Mandate, OptionalClaims) {
    MandateClaims claims = plain_claims();
    claims.intent_hash = "";
    claims.cart_hash = "c";
    // commits_to keeps the given order, h2 then h1, in the hashed text rather than being sorted.
    claims.commits_to = {"h2", "h1"};
    EXPECT_EQ(protocol::mandate_claims_hash(hop(MandateKind::Cart, MandateRole::Merchant, claims)),
              blake3_hex(R"({"amount_minor":1250,"cart_hash":"c","commits_to":["h2","h1"],"currency":"EUR",)"
                         R"("expiry":"2026-01-01T00:00:00Z","intent_hash":"","nonce":"n1","payee":"shop.example"})"));
    // An empty intent hash is present; an empty commits_to list is not.
    MandateClaims empty_intent = plain_claims();
    empty_intent.intent_hash = "";
    EXPECT_NE(protocol::mandate_claims_hash(hop(MandateKind::Intent, MandateRole::User, empty_intent)),
              blake3_hex(kPlainClaims));
}

// Kind, role, key and signature all differ between `a` and `b`, yet their claims hashes are equal:
// only the claims are hashed.
TEST(Mandate, ClaimsHashIgnoresTheHopButTheMandateHashDoesNot) {
    const MandateHop a = hop(MandateKind::Intent, MandateRole::User, plain_claims());
    MandateHop b = hop(MandateKind::Payment, MandateRole::Merchant, plain_claims());
    b.public_key = "other";
    b.signature = "other";
    EXPECT_EQ(protocol::mandate_claims_hash(a), protocol::mandate_claims_hash(b));

    const Mandate m{MandateProtocol::Ap2, "m-1", {a}};
    // The mandate hash covers every hop member, with the kind written under "hop" and the claims
    // nested. All keys are sorted at every level.
    EXPECT_EQ(protocol::mandate_hash(m),
              blake3_hex(std::string(R"({"chain":[{"claims":)") + std::string(kPlainClaims) +
                         R"(,"hop":"intent","public_key":"PK=","role":"user","signature":"SIG=="}],)"
                         R"("mandate_id":"m-1","protocol":"ap2"})"));
    Mandate other_signature = m;
    // A single character removed from one hop's signature changes the mandate hash.
    other_signature.chain[0].signature = "SIG=";
    EXPECT_NE(protocol::mandate_hash(m), protocol::mandate_hash(other_signature));
}

TEST(Mandate, EmptyChain) {
    // An empty chain is still written, as `[]`.
    EXPECT_EQ(protocol::mandate_hash(Mandate{MandateProtocol::X402, "m-2", {}}),
              blake3_hex(R"({"chain":[],"mandate_id":"m-2","protocol":"x402"})"));
}

TEST(Mandate, AmountsBeyondDoublePrecisionHashAsTheirDouble) {
    MandateClaims a = plain_claims();
    MandateClaims b = plain_claims();
    // 2^53+1 has no exact double. It rounds to 2^53, so both amounts hash as 9007199254740992.
    a.amount_minor = (1ULL << 53);
    b.amount_minor = (1ULL << 53) + 1;
    EXPECT_EQ(protocol::mandate_claims_hash(hop(MandateKind::Intent, MandateRole::User, a)),
              protocol::mandate_claims_hash(hop(MandateKind::Intent, MandateRole::User, b)));
    EXPECT_EQ(protocol::mandate_claims_hash(hop(MandateKind::Intent, MandateRole::User, b)),
              blake3_hex(R"({"amount_minor":9007199254740992,"currency":"EUR","expiry":"2026-01-01T00:00:00Z",)"
                         R"("nonce":"n1","payee":"shop.example"})"));
}

TEST(Mandate, HopMessageIsTheTagAndTheClaimsBytes) {
    // The expected value is built with an explicit length of 16 so that it keeps the NUL after the
    // 15-character tag.
    EXPECT_EQ(protocol::mandate_hop_message(hop(MandateKind::Intent, MandateRole::User, plain_claims())),
              std::string("ozra-mandate/v1\0", 16) + std::string(kPlainClaims));
}

TEST(Mandate, ReadFromJsonUnderTheHopKey) {
    // The protocol value "custom" is accepted, and the hop kind is read from the "hop" key.
    auto m = json::read_bytes<Mandate>(
        R"({"protocol":"custom","mandate_id":"m","chain":[{"hop":"payment","role":"merchant","public_key":"k",)"
        R"("signature":"s","claims":{"amount_minor":1,"currency":"c","payee":"p","expiry":"e","nonce":"n"}}]})");
    ASSERT_TRUE(m.has_value()) << m.error().text();
    EXPECT_EQ(m->chain.at(0).kind, MandateKind::Payment);
    // display_name gives capitalized names, "Payment" and "Merchant", not the lower-case JSON
    // values.
    EXPECT_EQ(json::display_name(m->chain.at(0).kind), "Payment");
    EXPECT_EQ(json::display_name(m->chain.at(0).role), "Merchant");
    // Using "kind" instead of "hop" fails to read. Column 69 is the closing brace of the text,
    // which is where the missing field is reported.
    auto kind_key = json::read_bytes<MandateHop>(
        R"({"kind":"payment","role":"merchant","public_key":"k","signature":"s"})");
    ASSERT_FALSE(kind_key.has_value());
    EXPECT_EQ(kind_key.error().text(), "missing field `hop` at line 1 column 69");
}

TEST(Mandate, StrListContains) {
    // The check is exact and case-sensitive, and duplicates are harmless. An empty list contains
    // nothing, not even the empty string.
    const std::vector<std::string> list{"ab", "AB", "ab"};
    EXPECT_TRUE(protocol::str_list_contains(list, "AB"));
    EXPECT_FALSE(protocol::str_list_contains(list, "Ab"));
    EXPECT_FALSE(protocol::str_list_contains({}, ""));
}

}  // namespace
