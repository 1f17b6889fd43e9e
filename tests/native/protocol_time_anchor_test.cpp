// RFC 3161 time anchors: tokens minted by a local PKI (see tests/tools/make_tsa_fixtures.py)
// verified under a substituted root table, the pinned roots themselves, every failure text
// in step order, `openssl ts -verify` as a second opinion, and inputs that lie.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/der_reader.hpp"
#include "crypto/sha2.hpp"
#include "platform/clock.hpp"
#include "protocol/time_anchor.hpp"
#include "protocol/tsa_path.hpp"
#include "protocol/tsa_roots.hpp"
#include "protocol/tsa_signature.hpp"
#include "tsa_test_support.hpp"

namespace {

using ozra::protocol::ScopedTsaRootsForTesting;
using ozra::protocol::verify_time_anchor;

constexpr const char* kGenTime = "2025-03-07T09:05:00Z";
constexpr std::int64_t kGenTimeSeconds = 1741338300;
constexpr const char* kNoRoot =
    "TSA cert path does not reach any pinned root (no issuer found / signature mismatch); failing closed";
constexpr const char* kExpired = "a certificate on the path is expired at the token genTime";
constexpr const char* kNotYetValid = "a certificate on the path is not yet valid at the token genTime";

// The genTime text, or the failure text.
std::string outcome(const std::vector<std::uint8_t>& token) {
    auto r = verify_time_anchor(tsa_fixtures::anchor(token), tsa_fixtures::anchored_hash());
    return r ? *r : r.error();
}

std::string outcome_of(const std::string& file) { return outcome(tsa_fixtures::bytes(file + ".tok")); }

struct Case {
    const char* file;
    const char* expected;
    bool prefix = false;  // the text ends in a decoder's detail, which is ours to word
};

void expect_case(const Case& c) {
    SCOPED_TRACE(c.file);
    const std::string got = outcome_of(c.file);
    if (c.prefix) {
        EXPECT_EQ(got.substr(0, std::string(c.expected).size()), c.expected) << got;
        EXPECT_GT(got.size(), std::string(c.expected).size());
    } else {
        EXPECT_EQ(got, c.expected);
    }
}

class LocalRoots : public ::testing::Test {
protected:
    ScopedTsaRootsForTesting roots_{tsa_fixtures::local_roots()};
};

TEST_F(LocalRoots, SignatureAlgorithmsVerify) {
    // RSA with each SHA-2, by signature OID and by rsaEncryption plus the digest algorithm;
    // a signature OID fixes the hash whatever the digest algorithm says; ECDSA on both
    // curves with each digest; an ECDSA certificate signed with SHA-256 by a P-384 root.
    for (const char* file :
         {"rsa_sha256", "rsa_sha384", "rsa_sha512", "rsa_sha384_digest_sha256", "rsaenc_sha256", "rsaenc_sha384",
          "rsaenc_sha512", "ecdsa_p256_sha256", "ecdsa_p256_sha384", "ecdsa_p256_sha512", "ecdsa_p384_sha256",
          "ecdsa_p384_sha384", "ecdsa_p384_sha512", "ecdsa_under_p384_root"}) {
        expect_case({file, kGenTime});
    }
}

TEST_F(LocalRoots, AcceptedVariants) {
    for (const char* file :
         {"no_signed_attrs", "no_content_type_attr", "data_content_type", "first_signer_valid", "eku_with_others",
          "path_depth4", "gentime_at_not_before", "gentime_at_not_after", "decoy_issuer_first"}) {
        expect_case({file, kGenTime});
    }
}

TEST_F(LocalRoots, TokensMintedByOpenssl) {
    for (const char* file : {"openssl_rsa", "openssl_p256"}) {
        const std::string gen_time = tsa_fixtures::text(std::string(file) + ".gentime");
        expect_case({file, gen_time.c_str()});
    }
}

TEST_F(LocalRoots, FailureTextsInStepOrder) {
    const Case cases[] = {
        {"fractional_gentime", "TSTInfo is not valid DER: ", true},
        {"sha1_imprint", "messageImprint hashAlgorithm 1.3.14.3.2.26 is not the expected id-sha256 OID 2.16.840.1.101.3.4.2.1"},
        {"sha512_imprint",
         "messageImprint hashAlgorithm 2.16.840.1.101.3.4.2.3 is not the expected id-sha256 OID 2.16.840.1.101.3.4.2.1"},
        {"hex_text_imprint", "messageImprint hashedMessage does not equal SHA-256(action_hash)"},
        {"wrong_econtent_type", "eContentType 1.2.840.113549.1.7.1 is not id-ct-TSTInfo"},
        {"detached", "SignedData has no eContent (detached TSTInfo unsupported)"},
        {"no_signer_info", "SignedData carries no SignerInfo"},
        {"no_certificates", "SignedData carries no certificates"},
        {"empty_certificates", "SignedData has no X.509 certificate"},
        {"attribute_certificate_only", "SignedData has no X.509 certificate"},
        {"key_identifier_sid", "SignerInfo sid uses SubjectKeyIdentifier (unsupported); failing closed"},
        {"unknown_signer", "no embedded certificate matches the SignerInfo issuer+serial"},
        {"eku_absent_extensions", "TSA certificate has no extensions"},
        {"eku_missing", "TSA certificate has no Extended Key Usage extension"},
        {"eku_malformed", "malformed EKU extension: ", true},
        {"eku_server_auth", "TSA certificate EKU lacks id-kp-timeStamping"},
        {"tsa_not_yet_valid", kNotYetValid},
        {"tsa_expired", kExpired},
        {"expired_intermediate", kExpired},
        {"cycle", "certificate path contains a cycle; failing closed"},
        {"path_depth5", "TSA cert path exceeded max depth 4 without reaching a pinned root; failing closed"},
        {"self_issued", kNoRoot},
        {"issuer_printable_string", kNoRoot},
        {"issuer_other_case", kNoRoot},
        {"cert_sha1_signature", kNoRoot},
        {"cert_rsaencryption_signature", kNoRoot},
        {"sha1_digest_with_attrs", "unsupported SignerInfo digestAlgorithm"},
        {"no_message_digest_attr", "SignerInfo signed attrs lack a message-digest"},
        {"wrong_message_digest", "SignerInfo message-digest attr does not equal digest(eContent)"},
        {"bad_signature", "signature verification failed"},
        {"second_signer_valid", "signature verification failed"},
        {"sha1_signature", "unsupported signature algorithm OID 1.2.840.113549.1.1.5"},
        {"rsaenc_sha1_no_attrs", "unsupported digestAlgorithm OID 1.3.14.3.2.26 for rsaEncryption signature"},
        {"rsa_key_ecdsa_algorithm", "ECDSA public key is neither P-256 nor P-384"},
        {"ec_key_rsa_algorithm", "public key is not RSA: ", true},
        {"ecdsa_raw_signature", "signature is not a valid P-256 ECDSA signature: ", true},
        {"giant_modulus", "public key is not RSA: modulus of 20000 bits exceeds 16384"},
    };
    for (const Case& c : cases) expect_case(c);
}

// An end-entity certificate under a pinned root must not be able to vouch for a
// time-stamping certificate of its own making: embedded issuers must be CAs.
TEST_F(LocalRoots, OnlyCertificateAuthoritiesIssueOnThePath) {
    expect_case({"ee_issuer", kNoRoot});
    expect_case({"ca_without_key_cert_sign", kNoRoot});
}

TEST(TsaRootTable, RootsAreTriedInTableOrderBeforeTheWalkGoesOn) {
    auto root_a = tsa_fixtures::bytes("root_a.der");
    auto expired = tsa_fixtures::bytes("root_a_expired.der");
    {
        // The first root whose subject matches is out of its validity: the walk stops there
        // even though the next root would verify.
        ScopedTsaRootsForTesting roots({expired, root_a});
        EXPECT_EQ(outcome_of("rsa_sha256"), kExpired);
    }
    {
        ScopedTsaRootsForTesting roots({root_a, expired});
        EXPECT_EQ(outcome_of("rsa_sha256"), kGenTime);
    }
    {
        ScopedTsaRootsForTesting roots({{0x30, 0x00}, {}, std::vector<std::uint8_t>(root_a.begin(), root_a.end() - 1)});
        EXPECT_EQ(outcome_of("rsa_sha256"), "no parseable pinned TSA root configured; failing closed");
    }
    {
        // A blob with bytes after its certificate is skipped like one that does not decode.
        auto trailing = root_a;
        trailing.push_back(0);
        ScopedTsaRootsForTesting roots({trailing, tsa_fixtures::bytes("root_b.der")});
        EXPECT_EQ(outcome_of("rsa_sha256"), kNoRoot);
        EXPECT_EQ(outcome_of("ecdsa_under_p384_root"), kGenTime);
    }
}

struct PinnedRoot {
    std::size_t size;
    const char* not_before;
    const char* not_after;
    const char* self_signature;  // "ok" or the failure text
};

TEST(TsaPinnedRoots, DecodeInTableOrderWithTheirValidity) {
    const PinnedRoot expected[] = {
        {1428, "2013-08-01T12:00:00Z", "2038-01-15T12:00:00Z", "ok"},
        {955, "2006-11-10T00:00:00Z", "2031-11-10T00:00:00Z", "unsupported signature algorithm OID 1.2.840.113549.1.1.5"},
        {2051, "2016-03-13T01:52:13Z", "2041-03-07T01:52:13Z", "ok"},
    };
    const auto roots = ozra::protocol::decode_pinned_roots();
    ASSERT_EQ(roots.size(), 3u);
    for (std::size_t i = 0; i < roots.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& root = roots[i];
        EXPECT_EQ(root.der.size(), expected[i].size);
        EXPECT_TRUE(ozra::protocol::same_name(root.issuer, root.subject));
        EXPECT_EQ(ozra::platform::rfc3339_utc(static_cast<std::uint64_t>(root.not_before)), expected[i].not_before);
        EXPECT_EQ(ozra::platform::rfc3339_utc(static_cast<std::uint64_t>(root.not_after)), expected[i].not_after);
        // The self-signatures exercise RSA-4096 with SHA-384 and SHA-512 on published bytes.
        auto self = ozra::protocol::verify_cert_issued_by(root, root);
        EXPECT_EQ(self ? std::string("ok") : self.error(), expected[i].self_signature);
    }
}

TEST(TsaPinnedRoots, TheWalkMatchesAPinnedRootBySubject) {
    // The certificate names DigiCert Assured ID Root CA as issuer but was signed by a local
    // key: in 2005 the walk finds that root (before its notBefore) and stops; in 2025 its
    // key does not verify and nothing else can issue.
    EXPECT_EQ(outcome_of("claims_pinned_root_2005"), kNotYetValid);
    EXPECT_EQ(outcome_of("claims_pinned_root"), kNoRoot);
    EXPECT_EQ(outcome_of("rsa_sha256"), kNoRoot);
}

TEST(TimeAnchorFields, CheckedBeforeTheToken) {
    const std::string hash = tsa_fixtures::anchored_hash();
    std::string upper = hash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string other(64, 'a');
    const std::string token = ozra::crypto::base64_encode(tsa_fixtures::bytes("rsa_sha256.tok"));
    struct Row {
        ozra::records::TimeAnchor anchor;
        std::string expected_hash;
        std::string expected;
    };
    const Row rows[] = {
        {{"RFC3161", token, "", hash}, hash, "time_anchor kind `RFC3161` is not supported (expected `rfc3161`)"},
        {{"", token, "", hash}, hash, "time_anchor kind `` is not supported (expected `rfc3161`)"},
        {{"rfc3161", token, "", upper}, upper, "time_anchor anchored_hash is not 64 lowercase-hex"},
        {{"rfc3161", token, "", hash.substr(1)}, hash.substr(1), "time_anchor anchored_hash is not 64 lowercase-hex"},
        {{"rfc3161", token, "", other}, hash, "time_anchor anchored_hash " + other + " does not match action_hash " + hash},
        {{"rfc3161", token, "", hash}, hash + "0", "time_anchor anchored_hash " + hash + " does not match action_hash " + hash + "0"},
        {{"rfc3161", "not base64!", "", hash}, hash, "time_anchor token_b64 is not valid base64"},
        {{"rfc3161", token + "\n", "", hash}, hash, "time_anchor token_b64 is not valid base64"},
        {{"rfc3161", "", "", hash}, hash, "time_anchor token_b64 decoded to empty"},
    };
    for (const Row& row : rows) {
        auto r = verify_time_anchor(row.anchor, row.expected_hash);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), row.expected);
    }
}

// Every failure a damaged token can produce starts with one of the texts of the two Parts.
bool known_failure(const std::string& text) {
    static const char* const kPrefixes[] = {
        "RFC-3161 token is not valid CMS ContentInfo: ", "CMS content is not SignedData: ",
        "SignedData has no eContent", "eContentType ", "TSTInfo is not valid DER: ", "messageImprint ",
        "SignedData carries no", "SignedData has no X.509", "SignerInfo sid uses", "no embedded certificate",
        "TSA certificate ", "malformed EKU extension: ", "a certificate on the path", "certificate path contains",
        "TSA cert path", "unsupported ", "SignerInfo ", "signature verification failed", "public key is not RSA: ",
        "ECDSA public key", "signature is not a valid P-", "rsaEncryption signature with no", "no parseable pinned"};
    for (const char* p : kPrefixes) {
        if (text.rfind(p, 0) == 0) return true;
    }
    return false;
}

TEST_F(LocalRoots, DamagedTokensFailWithTheirTexts) {
    const auto token = tsa_fixtures::bytes("rsa_sha256.tok");
    // Every cut: the outer length then lies about what follows.
    for (std::size_t n = 1; n < token.size(); ++n) {
        const std::string got = outcome(std::vector<std::uint8_t>(token.begin(), token.begin() + n));
        ASSERT_EQ(got.rfind("RFC-3161 token is not valid CMS ContentInfo: ", 0), 0u) << n << ": " << got;
    }
    auto longer = token;
    longer.push_back(0);
    EXPECT_EQ(outcome(longer).rfind("RFC-3161 token is not valid CMS ContentInfo: ", 0), 0u);
    // Every single flipped bit of every octet.
    int accepted = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        auto damaged = token;
        damaged[i] ^= 0x01;
        const std::string got = outcome(damaged);
        if (got == kGenTime) {
            ++accepted;  // an octet nothing examines (a SignedData digest algorithm, say)
            continue;
        }
        ASSERT_TRUE(known_failure(got)) << i << ": " << got;
    }
    EXPECT_LT(accepted, 40);
}

TEST(TimeAnchorInput, LyingLengthsAndDeepNesting) {
    const std::string prefix = "RFC-3161 token is not valid CMS ContentInfo: ";
    std::vector<std::vector<std::uint8_t>> inputs = {
        {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x06},                // length far past the end
        {0x30, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00},                // five length octets
        {0x30, 0x80, 0x06, 0x00, 0x00, 0x00},                      // indefinite (BER)
        {0x30, 0x81, 0x05, 0x06, 0x03, 0x2A, 0x03, 0x04},          // non-minimal long form
        {0x3F, 0x81, 0x01, 0x00},                                  // high tag number
        {0x30, 0x03, 0x06, 0x01},                                  // inner element cut
    };
    // Two hundred thousand nested SEQUENCEs, each claiming exactly what is left.
    std::vector<std::uint8_t> deep;
    const std::size_t levels = 200000;
    for (std::size_t i = 0; i < levels; ++i) {
        const std::size_t left = (levels - i - 1) * 6;
        deep.insert(deep.end(), {0x30, 0x84, static_cast<std::uint8_t>(left >> 24), static_cast<std::uint8_t>(left >> 16),
                                 static_cast<std::uint8_t>(left >> 8), static_cast<std::uint8_t>(left)});
    }
    inputs.push_back(deep);
    for (const auto& input : inputs) {
        const std::string got = outcome(input);
        EXPECT_EQ(got.rfind(prefix, 0), 0u) << got;
    }
    // Nesting inside the content is read no deeper than SignedData goes.
    std::vector<std::uint8_t> nested = {0x30, 0x00};
    for (int i = 0; i < 50000 && nested.size() < 0xFFF0; ++i) {
        std::vector<std::uint8_t> outer = {0xA0, 0x82, static_cast<std::uint8_t>(nested.size() >> 8),
                                           static_cast<std::uint8_t>(nested.size())};
        outer.insert(outer.end(), nested.begin(), nested.end());
        nested.swap(outer);
    }
    std::vector<std::uint8_t> info = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    info.insert(info.end(), nested.begin(), nested.end());
    const std::string head = ozra::crypto::der::header(0x30, info.size());
    std::vector<std::uint8_t> token(head.begin(), head.end());
    token.insert(token.end(), info.begin(), info.end());
    EXPECT_EQ(outcome(token).rfind("CMS content is not SignedData: ", 0), 0u) << outcome(token);
}

// The tokens openssl minted carry the time they were made; the others the fixed genTime.
std::int64_t gen_time_seconds(const std::string& file) {
    if (file.rfind("openssl_", 0) != 0) return kGenTimeSeconds;
    std::tm parts{};
    const std::string text = tsa_fixtures::text(file + ".gentime");
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
                    &parts.tm_min, &parts.tm_sec) != 6) {
        return 0;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&parts));
}

// `openssl ts -verify` judges the tokens it can (those with a signing-certificate attribute
// and no feature our rules settle differently) and must agree with our verdict.
TEST_F(LocalRoots, OpensslAgrees) {
    if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_FAIL() << "openssl is not installed";
    const std::string imprint_hex = [] {
        const auto raw = [] {
            std::vector<std::uint8_t> out;
            const std::string& hex = tsa_fixtures::anchored_hash();
            for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            return out;
        }();
        std::string out;
        char digit[3];
        for (std::uint8_t b : ozra::crypto::sha2_digest(ozra::crypto::Sha2::Sha256, raw)) {
            std::snprintf(digit, sizeof digit, "%02x", b);
            out += digit;
        }
        return out;
    }();
    const char* judged[] = {
        "rsa_sha256", "rsa_sha384", "rsa_sha512", "rsaenc_sha256", "rsaenc_sha384", "rsaenc_sha512",
        "ecdsa_p256_sha256", "ecdsa_p256_sha512", "ecdsa_p384_sha256", "ecdsa_p384_sha384", "ecdsa_p384_sha512",
        "path_depth4", "no_content_type_attr", "decoy_issuer_first", "gentime_at_not_before", "openssl_rsa",
        "openssl_p256", "bad_signature", "expired_intermediate", "ee_issuer", "ca_without_key_cert_sign",
        "hex_text_imprint", "sha1_imprint", "sha512_imprint", "wrong_message_digest", "no_message_digest_attr",
        "tsa_expired", "tsa_not_yet_valid", "detached", "wrong_econtent_type", "cycle", "self_issued",
        "eku_server_auth", "eku_missing", "unknown_signer", "second_signer_valid",
    };
    for (const char* file : judged) {
        SCOPED_TRACE(file);
        const bool ours = outcome_of(file).size() == 20 && outcome_of(file)[19] == 'Z';
        std::string command = "openssl ts -verify -token_in -in '" + tsa_fixtures::path(std::string(file) + ".tok") +
                              "' -digest " + imprint_hex + " -CAfile '" + tsa_fixtures::path("root_a.pem") +
                              "' -untrusted '" + tsa_fixtures::path("untrusted.pem") + "'";
        command += " -attime " + std::to_string(gen_time_seconds(file));
        const bool theirs = std::system((command + " > /dev/null 2>&1").c_str()) == 0;
        EXPECT_EQ(ours, theirs);
    }
}

}  // namespace
