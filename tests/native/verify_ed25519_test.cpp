// Strict Ed25519 verification: RFC 8032 vectors, the published edge cases, and the
// order and texts of every refusal.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "keys/ed25519_signer.hpp"
#include "protocol/curve_check.hpp"
#include "protocol/ed25519_verify.hpp"

namespace {

using ozra::protocol::SignError;
using ozra::protocol::verify_ed25519_b64;

// Decodes two hex digits per byte, so "af82" gives {0xaf, 0x82}. The loop needs both digits of a
// pair, so an odd trailing digit is dropped. The empty string gives no bytes, which is what the
// empty message of RFC test 1 needs.
std::vector<std::uint8_t> unhex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string b64(const std::vector<std::uint8_t>& bytes) { return ozra::crypto::base64_encode(bytes); }

std::string b64_hex(std::string_view hex) { return b64(unhex(hex)); }

// Turns a verify result into one comparable string: "ok" on success, otherwise the error's display
// text. This lets every test pin the exact refusal wording with EXPECT_EQ and print a readable
// diff when it changes.
std::string message_of(const std::expected<void, SignError>& r) {
    return r ? std::string("ok") : ozra::protocol::sign_error_message(r.error());
}

// Holds hex text only. Keys and signatures are re-encoded to base64 at use, because the verifier
// takes base64 for those two fields but raw bytes for the message.
struct Rfc8032Vector {
    const char* public_key;
    const char* message;
    const char* signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
constexpr Rfc8032Vector kRfc8032[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
};

// The algorithm name must be exactly "Ed25519". The refusal table shows that other spellings fail
// before the key is read.
TEST(VerifyEd25519, AcceptsRfc8032Vectors) {
    for (const auto& v : kRfc8032) {
        EXPECT_EQ(message_of(verify_ed25519_b64("Ed25519", b64_hex(v.public_key), b64_hex(v.signature), unhex(v.message))),
                  "ok")
            << v.public_key;
    }
}

// Takes test 3 (message af82) and changes its last byte. The envelope stays well formed, so the
// refusal must be verification_failed and not a malformed-envelope error.
TEST(VerifyEd25519, RefusesRfc8032VectorsOverAnotherMessage) {
    const auto& v = kRfc8032[2];
    const auto r = verify_ed25519_b64("Ed25519", b64_hex(v.public_key), b64_hex(v.signature), unhex("af83"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SignError::verification_failed());
}

// Small-order keys and R, non-canonical s, mixed-order points, cofactored-only equations
// and non-canonical encodings: a strict cofactorless verifier accepts only case 3. Every
// key in the set is a curve point, so every refusal is a failed verification.
TEST(VerifyEd25519, AcceptsOnlyCaseThreeOfPublishedEdgeCases) {
    // The file is read from the source tree through OZRA_SOURCE_DIR. ASSERT_TRUE ends the test at
    // once if it is missing, instead of reporting zero cases.
    std::ifstream in(std::string(OZRA_SOURCE_DIR) + "/tests/vectors/ed25519/edge_cases.json");
    ASSERT_TRUE(in) << "published vectors not found";
    std::stringstream text;
    text << in.rdbuf();
    const std::string json = text.str();
    // Matches only objects whose keys come in the order message, pub_key, signature, with no
    // whitespace. Groups 1, 2 and 3 are the message, key and signature. An item written any other
    // way is silently skipped, which is why the count is checked below.
    const std::regex item(R"re(\{"message":"([0-9a-f]*)","pub_key":"([0-9a-f]*)","signature":"([0-9a-f]*)"\})re");
    std::size_t index = 0;
    // index counts matches in file order, so case 3 is the fourth object in the file.
    for (auto it = std::sregex_iterator(json.begin(), json.end(), item); it != std::sregex_iterator(); ++it, ++index) {
        const auto& m = *it;
        const auto r = verify_ed25519_b64("Ed25519", b64_hex(m[2].str()), b64_hex(m[3].str()), unhex(m[1].str()));
        // Every case except 3 must give exactly the verification-failed text, never a
        // malformed-envelope text.
        EXPECT_EQ(message_of(r), index == 3 ? "ok" : "signature verification failed") << "case " << index;
    }
    // Without this, a reformatted vector file that the regex no longer matches would pass with no
    // cases run.
    EXPECT_EQ(index, 12u);
}

// One refusal row. name becomes the test's suffix through the naming lambda, so each must be
// unique and a valid identifier.
struct Refusal {
    const char* name;
    std::string algorithm;
    std::string public_key;
    std::string signature;
    std::string message;
};

class VerifyEd25519Refusal : public ::testing::TestWithParam<Refusal> {};

// Every row uses the empty message of RFC test 1. Only the algorithm, key and signature vary, so
// the expected text depends on those fields alone.
TEST_P(VerifyEd25519Refusal, GivesItsText) {
    const auto& c = GetParam();
    const auto& v = kRfc8032[0];
    EXPECT_EQ(message_of(verify_ed25519_b64(c.algorithm, c.public_key, c.signature, unhex(v.message))), c.message);
}

// These namespace-scope strings are built during static initialisation. They are defined above the
// instantiation in the same file, so they are ready when the table copies them.
const std::string kKey = b64_hex(kRfc8032[0].public_key);
const std::string kSig = b64_hex(kRfc8032[0].signature);
// y = 2 has no x on the curve.
const std::string kOffCurve = b64_hex("0200000000000000000000000000000000000000000000000000000000000000");

// A valid signature with L added to its scalar half: same point equation, non-canonical s.
std::string scalar_plus_order(std::string_view signature_hex) {
    // Adds the 32-byte little-endian constant to bytes 32 to 63 of the signature, carrying byte to
    // byte. For example, 0xf0 + 0xed = 0x1dd stores 0xdd and carries 1. A carry out of the last
    // byte is discarded. The input must be 128 hex digits, or the indexing runs past the vector.
    auto sig = unhex(signature_hex);
    const auto order = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = sig[32 + i] + order[i] + carry;
        sig[32 + i] = static_cast<std::uint8_t>(sum & 0xff);
        carry = sum >> 8;
    }
    return b64(sig);
}

// Rows that put a bad field before a later bad one pin the order of checks. "EdDSA" with "!"
// fields shows the algorithm is checked first. The off-curve key with a "garbage" signature shows
// the key is checked before the signature. Base64 must be strict. A 32-byte key is 44 characters
// ending in "=", so dropping that "=" is refused. Its 43rd character carries two spare bits that
// must be zero, and "l" sets one of them. URL-alphabet characters and stray whitespace are refused
// too. The identity key with identity R and s = 0 satisfies the plain equation, yet it must still
// fail verification.
INSTANTIATE_TEST_SUITE_P(
    Table, VerifyEd25519Refusal,
    ::testing::Values(
        Refusal{"LowerCaseAlgorithm", "ed25519", kKey, kSig, "unsupported signature algorithm `ed25519` \u2014 expected Ed25519"},
        Refusal{"EmptyAlgorithm", "", kKey, kSig, "unsupported signature algorithm `` \u2014 expected Ed25519"},
        Refusal{"AlgorithmBeforeKey", "EdDSA", "!", "!", "unsupported signature algorithm `EdDSA` \u2014 expected Ed25519"},
        Refusal{"KeyWithoutPadding", "Ed25519", kKey.substr(0, 43), kSig, "malformed signature envelope: public_key not base64"},
        Refusal{"KeyWithNewline", "Ed25519", kKey + "\n", kSig, "malformed signature envelope: public_key not base64"},
        Refusal{"KeyUrlAlphabet", "Ed25519", "_-" + kKey.substr(2), kSig, "malformed signature envelope: public_key not base64"},
        Refusal{"KeyTrailingBits", "Ed25519", kKey.substr(0, 42) + "l=", kSig, "malformed signature envelope: public_key not base64"},
        Refusal{"EmptyKey", "Ed25519", "", kSig, "malformed signature envelope: public_key wrong length"},
        Refusal{"Key31Bytes", "Ed25519", b64(std::vector<std::uint8_t>(31, 1)), kSig, "malformed signature envelope: public_key wrong length"},
        Refusal{"Key33Bytes", "Ed25519", b64(std::vector<std::uint8_t>(33, 1)), kSig, "malformed signature envelope: public_key wrong length"},
        Refusal{"KeyOffCurveBeforeSignature", "Ed25519", kOffCurve, "garbage", "malformed signature envelope: public_key not on curve"},
        Refusal{"SignatureNotBase64", "Ed25519", kKey, "garbage", "malformed signature envelope: signature not base64"},
        Refusal{"SignatureWithSpace", "Ed25519", kKey, " " + kSig, "malformed signature envelope: signature not base64"},
        Refusal{"Signature63Bytes", "Ed25519", kKey, b64(std::vector<std::uint8_t>(63, 1)), "malformed signature envelope: signature wrong length"},
        Refusal{"Signature65Bytes", "Ed25519", kKey, b64(std::vector<std::uint8_t>(65, 1)), "malformed signature envelope: signature wrong length"},
        Refusal{"ScalarNotReduced", "Ed25519", kKey, scalar_plus_order(kRfc8032[0].signature), "signature verification failed"},
        Refusal{"OtherKey", "Ed25519", b64_hex(kRfc8032[1].public_key), kSig, "signature verification failed"},
        Refusal{"IdentityKeyAndR", "Ed25519", b64_hex("0100000000000000000000000000000000000000000000000000000000000000"),
                b64_hex("0100000000000000000000000000000000000000000000000000000000000000"
                        "0000000000000000000000000000000000000000000000000000000000000000"),
                "signature verification failed"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The seed of all 3s gives a fixed key, so the test is deterministic.
TEST(VerifyEd25519, DomainTagIsPartOfTheSignedBytes) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(3);
    const auto signer = ozra::keys::identity_key_from_seed(seed);
    const std::string body = "{\"a\":1}";
    // Builds tag bytes, one NUL byte, then the body. The verifier adds no tag itself, so the same
    // body under another tag, or under none, must fail.
    auto tagged = [&](std::string_view tag) {
        std::vector<std::uint8_t> out(tag.begin(), tag.end());
        out.push_back(0);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    // The signature field is already base64 and goes straight to the verifier, alongside the
    // signer's base64 public key.
    const auto signature = signer.sign(tagged("ozra-action/v1")).signature;
    EXPECT_EQ(message_of(verify_ed25519_b64("Ed25519", signer.public_key_b64(), signature, tagged("ozra-action/v1"))), "ok");
    EXPECT_EQ(message_of(verify_ed25519_b64("Ed25519", signer.public_key_b64(), signature, tagged("ozra-approval/v1"))),
              "signature verification failed");
    const std::vector<std::uint8_t> untagged(body.begin(), body.end());
    EXPECT_EQ(message_of(verify_ed25519_b64("Ed25519", signer.public_key_b64(), signature, untagged)),
              "signature verification failed");
}

TEST(SignError, DebugForms) {
    using ozra::protocol::sign_error_debug;
    EXPECT_EQ(sign_error_debug(SignError::malformed("public_key not base64")), R"(Malformed("public_key not base64"))");
    EXPECT_EQ(sign_error_debug(SignError::unknown_algorithm("a\"b\\c\td\x01")), R"(UnknownAlgorithm("a\"b\\c\td\u{1}"))");
    EXPECT_EQ(sign_error_debug(SignError::unknown_algorithm("\u2014\xc2\x85")), "UnknownAlgorithm(\"\u2014\\u{85}\")");
    // The explicit length of 8 keeps the embedded NUL, which a plain C-string conversion would
    // truncate at.
    EXPECT_EQ(sign_error_debug(SignError::malformed(std::string("a\0b\nc\rd\x7f", 8))), R"(Malformed("a\0b\nc\rd\u{7f}"))");
    EXPECT_EQ(sign_error_debug(SignError::verification_failed()), "VerificationFailed");
    EXPECT_EQ(sign_error_debug(SignError::malformed("x"), true), "Malformed(\n    \"x\",\n)");
    EXPECT_EQ(sign_error_debug(SignError::verification_failed(), true), "VerificationFailed");
}

// One 32-byte encoding in hex, with the expected result of the on-curve check.
struct CurveCase {
    const char* encoded;
    bool on_curve;
};

// Expectations computed independently with Python integers (Euler's criterion on
// (y^2 - 1) / (d y^2 + 1) modulo 2^255 - 19), y taken from the low 255 bits modulo p.
constexpr CurveCase kCurve[] = {
    {"0100000000000000000000000000000000000000000000000000000000000000", true},   // identity
    {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},   // y = -1
    {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},   // y = p, read as 0
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},   // y = 2^255 - 1
    {"0000000000000000000000000000000000000000000000000000000000000000", true},
    {"0000000000000000000000000000000000000000000000000000000000000080", true},   // sign bit only
    {"0200000000000000000000000000000000000000000000000000000000000000", false},
    {"52f22665a60c12d289185d950ee8813609166f6b113d178d6c0fd3901ff239a1", false},
    {"a095f20f9395650cf9380b8edb224a6b248a1e924e8fd0ae2e1a9492a3305f18", false},
    {"8cb610900f9e347fae886dc6507795ec745c4c3fcb2eb2c73e14934c867ee057", true},
    {"ba72499bfa121e836b2ac15726ee7d6b0af6ab13c38e92cae0d15057b159987f", false},
    {"94cc7411d717f14579b2aa100fbbb34fa593feaed27248b762e3ab5805f0765a", true},
    {"2b9c1d7e0f37c44921bd3f6564eadf7f142a72668c47e223d16edd8c47b46afc", true},
    {"5baee261f53b26152d263ba83b037cd4962e434801256b885e9c9051f320b0db", false},
    {"83f39ea7adbd0d74e6dec7f3dfaecc8f646566641a7ba2660f3011fc3570291c", false},
    {"57990d1a0091268919f25d9d0612df359d6026a240f4589a5d791f1dd97cfefa", true},
    {"777a7b4f15241abf57bd437ad4b129840534f3f3875c25b08bea06c2874cfaa4", false},
    {"dd17b2d842845de82a5bc539888ac78054a2399ccfc9fcc2da31ce3dd166bdcd", false},
    {"3a33847e5bbb07fd07ca47784231b19af45872ceefb9fc59f4f95d14381a3a78", false},
    {"3256347b9ffce69cd7007ae8a758cca415d5a91ee863c8b6c0337ae32d6fcaa2", false},
    {"5516cdf2f8b8657666bef215b9282bfe20072697e777cea7259cd398fa79a8ef", true},
    {"59278c8c210503ccf8b9a61a86bfef236ffcdf31d3df360740364a803dc39653", true},
    {"428b6bd5210fe8bd5ae575a995d0e7846bd3eae080218826868204df70c62e9b", false},
    {"01c6cc262c24799eb91e8e0f53ae84878e7bc8c61be28f0e3f30460ac5198173", true},
    {"8f07c2e4e91071539cf9819b8333b146738288ce7a81f13fb285e0e0f1ed42ec", true},
    {"159bdb381143dc1f740256fe8d6aedea449f210b86b53df01cf829430c2e33ee", false},
    {"12a0bde1416e290e15aad761de81abf848993eb14b0b752f28447200435df654", false},
};

TEST(CurveCheck, AgreesWithIndependentComputation) {
    for (const auto& c : kCurve) {
        // Each entry is 64 hex digits, so bytes holds exactly the 32 bytes the fixed-extent span
        // claims.
        const auto bytes = unhex(c.encoded);
        EXPECT_EQ(ozra::protocol::ed25519_point_on_curve(std::span<const std::uint8_t, 32>(bytes.data(), 32)), c.on_curve)
            << c.encoded;
    }
}

TEST(CurveCheck, EveryGeneratedPublicKeyIsOnCurve) {
    // Keys that verify real signatures must pass the curve check, since the verifier refuses
    // off-curve keys before checking the signature.
    for (const auto& v : kRfc8032) {
        const auto bytes = unhex(v.public_key);
        EXPECT_TRUE(ozra::protocol::ed25519_point_on_curve(std::span<const std::uint8_t, 32>(bytes.data(), 32)));
    }
}

}  // namespace
