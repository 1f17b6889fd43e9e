/*
 * Checks PKIX signatures by algorithm OID. A table maps ECDSA and RSA PKCS#1 OIDs to a SHA-2
 * digest. A plain rsaEncryption OID takes its digest from a separate digestAlgorithm instead.
 * Certificate checks reuse this with no digestAlgorithm, so there only the table's OIDs can
 * succeed.
 */
#include "protocol/tsa_signature.hpp"

#include <string_view>

#include "crypto/pkix_signature.hpp"
#include "crypto/sha2.hpp"

namespace ozra::protocol {
namespace {

using crypto::Sha2;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

struct Row {
    std::string_view oid;
    bool ecdsa;
    Sha2 digest;
};

// Each row gives a signature OID, whether it is ECDSA, and the SHA-2 variant it uses.
constexpr Row kAlgorithms[] = {
    {"1.2.840.10045.4.3.2", true, Sha2::Sha256},     {"1.2.840.10045.4.3.3", true, Sha2::Sha384},
    {"1.2.840.10045.4.3.4", true, Sha2::Sha512},     {"1.2.840.113549.1.1.11", false, Sha2::Sha256},
    {"1.2.840.113549.1.1.12", false, Sha2::Sha384},  {"1.2.840.113549.1.1.13", false, Sha2::Sha512},
};

constexpr std::string_view kRsaEncryption = "1.2.840.113549.1.1.1";

// A missing digestAlgorithm fails outright. Otherwise only the three SHA-2 OIDs are accepted.
std::expected<Sha2, std::string> rsa_digest(const crypto::der::AlgorithmIdentifier* digest_algorithm) {
    if (digest_algorithm == nullptr) return fail("rsaEncryption signature with no digestAlgorithm to resolve the hash");
    auto text = crypto::der::oid_text(digest_algorithm->oid);
    const std::string oid = text ? *text : std::string();
    if (oid == "2.16.840.1.101.3.4.2.1") return Sha2::Sha256;
    if (oid == "2.16.840.1.101.3.4.2.2") return Sha2::Sha384;
    if (oid == "2.16.840.1.101.3.4.2.3") return Sha2::Sha512;
    return fail("unsupported digestAlgorithm OID " + oid + " for rsaEncryption signature");
}

// Turns both a verifier error and a well-formed but non-Valid verdict into failure text.
TsaCheck verdict(const crypto::SignatureCheck& check) {
    if (!check) return fail(check.error());
    if (*check != crypto::Verdict::Valid) return fail("signature verification failed");
    return {};
}

}  // namespace

TsaCheck verify_signature_by_oid(const crypto::der::AlgorithmIdentifier& signature_algorithm,
                                 const crypto::der::AlgorithmIdentifier* digest_algorithm, Bytes public_key_info,
                                 Bytes message, Bytes signature) {
    auto text = crypto::der::oid_text(signature_algorithm.oid);
    const std::string oid = text ? *text : std::string();
    for (const Row& row : kAlgorithms) {
        if (oid != row.oid) continue;
        // For ECDSA the message is hashed here and the digest is passed on. For RSA, the raw
        // message and the digest choice are passed on.
        if (row.ecdsa) {
            const auto digest = crypto::sha2_digest(row.digest, message);
            return verdict(crypto::verify_ecdsa_signature(public_key_info, digest, signature));
        }
        return verdict(crypto::verify_rsa_pkcs1(public_key_info, row.digest, message, signature));
    }
    // Only after no table row matches is the plain rsaEncryption OID tried.
    if (oid != kRsaEncryption) return fail("unsupported signature algorithm OID " + oid);
    auto digest = rsa_digest(digest_algorithm);
    if (!digest) return fail(digest.error());
    return verdict(crypto::verify_rsa_pkcs1(public_key_info, *digest, message, signature));
}

TsaCheck verify_cert_issued_by(const TsaCertificate& child, const TsaCertificate& issuer) {
    // Only a signature with zero unused bits is accepted. The child's tbsCertificate bytes are the
    // message, and the issuer's key is the one tried.
    if (child.signature.unused_bits != 0) return fail("certificate signature is not a whole number of bytes");
    return verify_signature_by_oid(child.signature_algorithm, nullptr, issuer.public_key_info, child.tbs,
                                   child.signature.octets);
}

}  // namespace ozra::protocol
