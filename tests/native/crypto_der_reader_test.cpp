// The DER reader's refusals and its OBJECT IDENTIFIER and time conversions (epoch values
// computed with Python's datetime; OIDs as the RFCs write them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/der_reader.hpp"
#include "crypto/pkix_signature.hpp"
#include "protocol/tsa_certificate.hpp"
#include "tsa_test_support.hpp"

namespace {

namespace der = ozra::crypto::der;
using Octets = std::vector<std::uint8_t>;

// Returns the dotted text, or "error: " plus the reason, so the refusal checks below test only
// that the result starts with "error".
std::string oid(const Octets& contents) {
    auto r = der::oid_text(contents);
    return r ? *r : "error: " + r.error();
}

TEST(DerReader, ObjectIdentifiers) {
    EXPECT_EQ(oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}), "1.2.840.113549.1.1.11");
    EXPECT_EQ(oid({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(oid({0x2B, 0x81, 0x04, 0x00, 0x22}), "1.3.132.0.34");
    EXPECT_EQ(oid({0x88, 0x37}), "2.999");  // first sub-identifier above 80
    EXPECT_EQ(oid({0x00}), "0.0");
    // Empty contents are refused.
    EXPECT_EQ(oid({}).rfind("error", 0), 0u);
    EXPECT_EQ(oid({0x2A, 0x86}).rfind("error", 0), 0u);        // ends inside a sub-identifier
    EXPECT_EQ(oid({0x2A, 0x80, 0x01}).rfind("error", 0), 0u);  // non-minimal sub-identifier
    // Eleven 0xFF octets each carry 7 bits with the continuation bit set, and 0x7F ends the group:
    // 12 × 7 = 84 bits, more than a 64-bit sub-identifier holds.
    Octets huge(11, 0xFF);
    huge.push_back(0x7F);
    EXPECT_EQ(oid(huge).rfind("error", 0), 0u);  // beyond 64 bits
}

// Each row is one complete element; only success or failure of any() is checked.
TEST(DerReader, LengthsAreDefiniteMinimalAndInBounds) {
    struct Row {
        Octets input;
        bool ok;
    };
    const Row rows[] = {
        {{0x04, 0x00}, true},
        {{0x04, 0x81, 0x80, }, false},                    // runs past the end
        {{0x04, 0x81, 0x05, 1, 2, 3, 4, 5}, false},       // long form for a short length
        {{0x04, 0x82, 0x00, 0x80}, false},                // leading zero length octet
        {{0x24, 0x80, 0x04, 0x00, 0x00, 0x00}, false},    // indefinite
        {{0x1F, 0x22, 0x00}, false},                      // high tag number
        {{0x04}, false},                                  // header cut
    };
    for (const Row& row : rows) {
        der::Reader reader(row.input);
        EXPECT_EQ(reader.any().has_value(), row.ok);
    }
    // 0x80 is the smallest length that needs the long form, since one short-form octet holds
    // 0..127; resize fills the 128 content octets with zeros.
    Octets long_form = {0x04, 0x81, 0x80};
    long_form.resize(3 + 0x80);
    der::Reader reader(long_form);
    auto element = reader.any();
    ASSERT_TRUE(element.has_value());
    EXPECT_EQ(element->contents.size(), 0x80u);
    // header writes the minimal form: 0x80 takes one length octet after 0x81, 0x1234 takes two
    // after 0x82.
    EXPECT_EQ(der::header(0x04, 0x80), std::string("\x04\x81\x80", 3));
    EXPECT_EQ(der::header(0x31, 0x1234), std::string("\x31\x82\x12\x34", 4));
}

// DER integers are minimal two's complement: 00 80 needs its zero to stay positive and FF 7F needs
// its FF to stay negative, while 00 7F and FF 80 carry a redundant leading octet; empty contents
// are refused.
TEST(DerReader, Integers) {
    EXPECT_TRUE(der::check_integer(Octets{0x00}, "n").has_value());
    EXPECT_TRUE(der::check_integer(Octets{0x00, 0x80}, "n").has_value());
    EXPECT_TRUE(der::check_integer(Octets{0xFF, 0x7F}, "n").has_value());
    EXPECT_FALSE(der::check_integer(Octets{}, "n").has_value());
    EXPECT_FALSE(der::check_integer(Octets{0x00, 0x7F}, "n").has_value());
    EXPECT_FALSE(der::check_integer(Octets{0xFF, 0x80}, "n").has_value());
}

// Wraps text in a tag with a one-octet short-form length, so text must stay under 128 bytes;
// returns the seconds value, or INT64_MIN when time_value refuses. any() is expected to succeed on
// these inputs.
std::int64_t seconds(std::uint8_t tag, const std::string& text) {
    Octets whole = {tag, static_cast<std::uint8_t>(text.size())};
    whole.insert(whole.end(), text.begin(), text.end());
    der::Reader reader(whole);
    auto element = reader.any();
    auto r = der::time_value(*element);
    return r ? *r : INT64_MIN;
}

// Two-digit UTCTime years 49 and 50 land on opposite sides of 1970, as the expected values show;
// the bad texts are a non-leap February 29, month 13, day 00, hour 24, minute 60, second 60, a
// fraction, an offset, one digit short, and a letter in place of a digit.
TEST(DerReader, Times) {
    EXPECT_EQ(seconds(der::kUtcTime, "491231235959Z"), 2524607999);
    EXPECT_EQ(seconds(der::kUtcTime, "500101000000Z"), -631152000);
    EXPECT_EQ(seconds(der::kGeneralizedTime, "20240229120000Z"), 1709208000);
    EXPECT_EQ(seconds(der::kGeneralizedTime, "99991231235959Z"), 253402300799);
    EXPECT_EQ(seconds(der::kGeneralizedTime, "19691231235959Z"), -1);
    for (const char* bad : {"20230229120000Z", "20241301000000Z", "20240100000000Z", "20240101240000Z",
                            "20240101006000Z", "20240101000060Z", "20250307090500.5Z", "20250307090500+0100",
                            "2025030709050Z", "2025O307090500Z"}) {
        EXPECT_EQ(seconds(der::kGeneralizedTime, bad), INT64_MIN) << bad;
    }
    // A four-digit year is refused under the UTCTime tag, and a time text under the OCTET STRING
    // tag is refused as not a time.
    EXPECT_EQ(seconds(der::kUtcTime, "20240101000000Z"), INT64_MIN);
    EXPECT_EQ(seconds(der::kOctetString, "240101000000Z"), INT64_MIN);
}

// ECDSA signatures must be DER with r and s in 1..n-1, on the key's curve.
TEST(PkixSignature, EcdsaSignatureEncoding) {
    // The decoded certificate points into these bytes: they must outlive it.
    const auto root_b_der = tsa_fixtures::bytes("root_b.der");
    // Certificate from the shared fixtures; the error prefix below names P-384 for its key.
    auto root_b = ozra::protocol::decode_certificate(root_b_der);
    ASSERT_TRUE(root_b.has_value());
    // 48-byte digest filled with 0x11.
    const Octets digest(48, 0x11);
    const Octets n_positive = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC7, 0x63, 0x4D, 0x81, 0xF4, 0x37, 0x2D, 0xDF,
                            0x58, 0x1A, 0x0D, 0xB2, 0x48, 0xB0, 0xA7, 0x7A, 0xEC, 0xEC, 0x19, 0x6A, 0xCC, 0xC5, 0x29, 0x73};
    // Builds a DER SEQUENCE of two INTEGERs with short-form lengths; the 4 counts the two
    // tag-and-length pairs, so the scalars must stay short enough for one-octet lengths.
    auto signature = [](const Octets& r, const Octets& s) {
        Octets out = {0x30, static_cast<std::uint8_t>(4 + r.size() + s.size())};
        for (const Octets* scalar : {&r, &s}) {
            out.push_back(0x02);
            out.push_back(static_cast<std::uint8_t>(scalar->size()));
            for (std::uint8_t b : *scalar) out.push_back(b);
        }
        return out;
    };
    const std::string prefix = "signature is not a valid P-384 ECDSA signature: ";
    const auto key = root_b->public_key_info;
    // Refused encodings: r of zero, s of zero, r equal to n_positive, s of 0xFF (a negative
    // INTEGER), and 96 raw octets that are not DER. Each must fail with the shared prefix rather
    // than return a verdict.
    for (const Octets& bad : {signature({0x00}, {0x01}), signature({0x01}, {0x00}), signature(n_positive, {0x01}),
                              signature({0x01}, {0xFF}), Octets(96, 0x01)}) {
        auto r = ozra::crypto::verify_ecdsa_signature(key, digest, bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    }
    // r = s = 1 is well formed and in range, so verification runs and reports Invalid instead of
    // an error.
    auto in_range = ozra::crypto::verify_ecdsa_signature(key, digest, signature({0x01}, {0x01}));
    ASSERT_TRUE(in_range.has_value());
    EXPECT_EQ(*in_range, ozra::crypto::Verdict::Invalid);
}

}  // namespace

namespace {

// Header from der::header followed by the contents, so contents of any size get a minimal length.
Octets tlv(std::uint8_t tag, const Octets& contents) {
    const std::string head = der::header(tag, contents.size());
    Octets out(head.begin(), head.end());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Octets concat(std::initializer_list<Octets> parts) {
    Octets out;
    for (const Octets& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A SubjectPublicKeyInfo for rsaEncryption with the given modulus and exponent octets.
Octets rsa_key_info(const Octets& modulus, const Octets& exponent) {
    // AlgorithmIdentifier: the algorithm OID followed by a NULL (05 00) parameter.
    const Octets algorithm = tlv(0x30, concat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}), {0x05, 0x00}}));
    const Octets key = tlv(0x30, concat({tlv(0x02, modulus), tlv(0x02, exponent)}));
    // The key SEQUENCE goes inside a BIT STRING whose first octet 0x00 says no bits are unused.
    return tlv(0x30, concat({algorithm, tlv(0x03, concat({{0x00}, key}))}));
}

TEST(PkixSignature, RsaKeyBounds) {
    // 256 octets with their high bit set; the leading 0x00 keeps the INTEGER positive, giving a
    // 2048-bit modulus.
    Octets modulus(256, 0xC5);
    modulus.insert(modulus.begin(), 0x00);
    const Octets message = {1, 2, 3};
    // 256 octets, the size of a 2048-bit signature, with no valid structure, so a usable key
    // yields "invalid".
    const Octets signature(256, 0x42);
    auto check = [&](const Octets& n, const Octets& e) {
        auto r = ozra::crypto::verify_rsa_pkcs1(rsa_key_info(n, e), ozra::crypto::Sha2::Sha256, message, signature);
        return r ? std::string(*r == ozra::crypto::Verdict::Valid ? "valid" : "invalid") : r.error();
    };
    EXPECT_EQ(check(modulus, {0x01, 0x00, 0x01}), "invalid");  // usable key, wrong signature
    const std::string bad_exponent = "public key is not RSA: public exponent is not odd, at least 3 and at most 64 bits";
    EXPECT_EQ(check(modulus, {0x01}), bad_exponent);
    EXPECT_EQ(check(modulus, {0x02}), bad_exponent);
    // 0x01, eight zero octets and 0x01 make 2^64 + 1, which needs 65 bits.
    EXPECT_EQ(check(modulus, {0x01, 0, 0, 0, 0, 0, 0, 0, 0x01}), bad_exponent);
    // 2048 octets after the zero octet: 2048 × 8 = 16384 bits.
    Octets largest(2049, 0xC5);  // 16384 bits: accepted
    largest[0] = 0x00;
    EXPECT_EQ(check(largest, {0x01, 0x00, 0x01}), "invalid");
    Octets giant = largest;
    // One more octet: 2049 × 8 = 16392 bits.
    giant.push_back(0xC5);
    EXPECT_EQ(check(giant, {0x01, 0x00, 0x01}), "public key is not RSA: modulus of 16392 bits exceeds 16384");
    // A lone zero octet is the INTEGER 0.
    EXPECT_EQ(check({0x00}, {0x01, 0x00, 0x01}), "public key is not RSA: modulus is not positive");
    const auto ec_der = tsa_fixtures::bytes("root_b.der");
    auto ec = ozra::protocol::decode_certificate(ec_der);
    ASSERT_TRUE(ec.has_value());
    // An EC certificate's key info is refused by its algorithm, before any modulus check.
    auto r = ozra::crypto::verify_rsa_pkcs1(ec->public_key_info, ozra::crypto::Sha2::Sha256, message, signature);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "public key is not RSA: algorithm 1.2.840.10045.2.1 is not rsaEncryption");
}

}  // namespace
