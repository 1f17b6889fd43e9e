/*
 * Verifies RSASSA-PKCS1-v1_5 and ECDSA signatures against keys given as SubjectPublicKeyInfo DER.
 * Each path first decodes the key with the der reader and checks the parts itself (RSA modulus and
 * exponent sizes; the EC named curve, then the range of r and s), builds an EVP_PKEY from the
 * decoded parts through OSSL_PARAM, and leaves the verification to OpenSSL. An unusable key or
 * signature encoding gives failure text, while a signature that merely does not verify gives
 * Verdict::Invalid. After such answers the library's error queue is cleared, so no stale entry
 * reaches a later openssl_error call.
 */
#include "crypto/pkix_signature.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <array>
#include <memory>
#include <string_view>

#include "crypto/der_reader.hpp"
#include "crypto/openssl_error.hpp"

namespace ozra::crypto {
namespace {

// Deleters for unique_ptr, so each OpenSSL object is freed on every early return below.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

constexpr std::string_view kRsaEncryption = "1.2.840.113549.1.1.1";
constexpr std::string_view kEcPublicKey = "1.2.840.10045.2.1";

// One supported named curve: the readable name for failure texts, the OID matched against the
// key's parameters, the group name handed to the library, and the order used to bound r and s.
// check_scalar compares lengths before contents, so `order` must not start with a zero octet.
struct Curve {
    std::string_view name;
    std::string_view oid;
    const char* group;  // the library's name
    std::span<const std::uint8_t> order;  // n, big-endian
};

constexpr std::array<std::uint8_t, 32> kP256Order = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
constexpr std::array<std::uint8_t, 48> kP384Order = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC7, 0x63, 0x4D, 0x81, 0xF4, 0x37, 0x2D, 0xDF,
    0x58, 0x1A, 0x0D, 0xB2, 0x48, 0xB0, 0xA7, 0x7A, 0xEC, 0xEC, 0x19, 0x6A, 0xCC, 0xC5, 0x29, 0x73};

// ec_curve takes the first entry whose OID matches.
const std::array<Curve, 2> kCurves = {Curve{"P-256", "1.2.840.10045.3.1.7", "prime256v1", kP256Order},
                                      Curve{"P-384", "1.3.132.0.34", "secp384r1", kP384Order}};

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct BuildFree {
    void operator()(OSSL_PARAM_BLD* build) const { OSSL_PARAM_BLD_free(build); }
};
struct ParamsFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

// A public key built from its parts. (Importing the parts we already decoded is many times
// faster than handing the library the DER to decode again.)
Key import_public_key(const char* type, OSSL_PARAM_BLD* build) {
    // The builder is turned into a parameter array here; the caller still owns and frees the
    // builder.
    std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(build));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    // EVP_PKEY_fromdata may fail after producing a key, so whatever it left is freed; freeing a
    // null key does nothing.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return Key(key);
}

Key rsa_public_key(der::Bytes modulus, der::Bytes exponent) {
    // BN_bin2bn reads big-endian unsigned octets, so a leading 0x00 from the INTEGER's sign is
    // harmless. The int casts hold because rsa_key_parts caps the modulus at kMaxRsaModulusBits
    // and the exponent at 64 bits, and minimal encoding allows at most one extra zero octet.
    std::unique_ptr<BIGNUM, BnFree> n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    std::unique_ptr<BIGNUM, BnFree> e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, BuildFree> build(OSSL_PARAM_BLD_new());
    if (!n || !e || !build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return nullptr;
    }
    // `build` stays owned here and is freed after the import returns.
    return import_public_key("RSA", build.get());
}

// The point must lie on the curve: the library checks that on import.
Key ec_public_key(const char* group, der::Bytes point) {
    std::unique_ptr<OSSL_PARAM_BLD, BuildFree> build(OSSL_PARAM_BLD_new());
    // An empty point is refused before the library sees it; a string length of 0 makes the builder
    // take the group name's length from its terminating zero.
    if (!build || point.empty() ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
        return nullptr;
    }
    return import_public_key("EC", build.get());
}

// Sha512 breaks out to the return after the switch, so every path returns a digest.
const EVP_MD* message_digest(Sha2 which) {
    switch (which) {
        case Sha2::Sha256: return EVP_sha256();
        case Sha2::Sha384: return EVP_sha384();
        case Sha2::Sha512: break;
    }
    return EVP_sha512();
}

// Significant bits of a big-endian unsigned magnitude.
std::size_t bit_length(der::Bytes magnitude) {
    while (!magnitude.empty() && magnitude[0] == 0) magnitude = magnitude.subspan(1);
    // An all-zero or empty magnitude has no significant bits.
    if (magnitude.empty()) return 0;
    // Whole octets after the first, plus the first octet's bits: 65537 is 01 00 01, giving (3-1)*8
    // = 16 and then 1 for the top octet 0x01, so 17.
    std::size_t bits = (magnitude.size() - 1) * 8;
    for (std::uint8_t top = magnitude[0]; top != 0; top >>= 1) ++bits;
    return bits;
}

// Every key-side failure of the RSA path carries this prefix, as the header promises.
std::unexpected<std::string> not_rsa(const std::string& why) { return std::unexpected("public key is not RSA: " + why); }

struct RsaParts {
    der::Bytes modulus;
    der::Bytes exponent;
};

// The modulus and exponent of an rsaEncryption key, both positive, the exponent odd, at
// least 3 and at most 64 bits, the modulus at most kMaxRsaModulusBits.
std::expected<RsaParts, std::string> rsa_key_parts(std::span<const std::uint8_t> key_der) {
    // single refuses trailing bytes, so the key DER must be exactly one SEQUENCE.
    auto element = der::single(key_der, der::kSequence, "SubjectPublicKeyInfo");
    if (!element) return std::unexpected(element.error());
    auto info = der::public_key_info(*element);
    if (!info) return std::unexpected(info.error());
    auto oid = der::oid_text(info->algorithm.oid);
    if (*oid != kRsaEncryption) return std::unexpected("algorithm " + *oid + " is not rsaEncryption");
    // RSAPublicKey is itself DER, so the BIT STRING must hold whole octets.
    if (info->key.unused_bits != 0) return std::unexpected(std::string("key BIT STRING is not whole octets"));
    auto sequence = der::single(info->key.octets, der::kSequence, "RSAPublicKey");
    if (!sequence) return std::unexpected(sequence.error());
    der::Reader reader(sequence->contents);
    auto modulus = reader.expect(der::kInteger, "modulus");
    if (!modulus) return std::unexpected(modulus.error());
    if (auto ok = der::check_integer(modulus->contents, "modulus"); !ok) return std::unexpected(ok.error());
    auto exponent = reader.expect(der::kInteger, "publicExponent");
    if (!exponent) return std::unexpected(exponent.error());
    if (auto ok = der::check_integer(exponent->contents, "publicExponent"); !ok) return std::unexpected(ok.error());
    if (auto done = reader.finish("RSAPublicKey"); !done) return std::unexpected(done.error());
    // check_integer guarantees non-empty contents, so contents[0] exists. A set top bit is a
    // negative two's-complement value, and a bit length of 0 is zero.
    if ((modulus->contents[0] & 0x80) != 0 || bit_length(modulus->contents) == 0) {
        return std::unexpected(std::string("modulus is not positive"));
    }
    const der::Bytes e = exponent->contents;
    // An odd exponent of at least 2 bits is at least 3. For 01 00 01: top bit clear, last octet
    // odd, 17 bits, so accepted. An exponent of 1 has 1 bit and is refused.
    if ((e[0] & 0x80) != 0 || (e.back() & 1) == 0 || bit_length(e) < 2 || bit_length(e) > 64) {
        return std::unexpected(std::string("public exponent is not odd, at least 3 and at most 64 bits"));
    }
    // Counted after any sign octet: a 2048-bit modulus encoded in 257 octets starting with 0x00
    // counts as 2048.
    const std::size_t bits = bit_length(modulus->contents);
    if (bits > static_cast<std::size_t>(kMaxRsaModulusBits)) {
        return std::unexpected("modulus of " + std::to_string(bits) + " bits exceeds " +
                               std::to_string(kMaxRsaModulusBits));
    }
    return RsaParts{modulus->contents, exponent->contents};
}

// The curve whose named-curve id-ecPublicKey key the DER holds, if it loads as such.
const Curve* ec_curve(std::span<const std::uint8_t> key_der, Key& key) {
    // Every refusal gives nullptr, which the caller reports as neither P-256 nor P-384.
    auto element = der::single(key_der, der::kSequence, "SubjectPublicKeyInfo");
    if (!element) return nullptr;
    auto info = der::public_key_info(*element);
    // Only a named curve is accepted: the parameters must be present and be an OBJECT IDENTIFIER.
    if (!info || !der::oid_is(info->algorithm.oid, kEcPublicKey) || !info->algorithm.parameters ||
        info->algorithm.parameters->tag != der::kOid) {
        return nullptr;
    }
    for (const Curve& curve : kCurves) {
        if (!der::oid_is(info->algorithm.parameters->contents, curve.oid)) continue;
        // The key is built only from a whole-octet BIT STRING; otherwise `key` stays empty and the
        // match fails.
        if (info->key.unused_bits == 0) key = ec_public_key(curve.group, info->key.octets);
        if (key) return &curve;
        // A refused import, such as a point off the curve, is reported as an unsupported key, so
        // the library's queued error is dropped.
        openssl_clear_errors();
        return nullptr;
    }
    return nullptr;
}

// An INTEGER of the signature as a value in 1..n-1.
std::expected<void, std::string> check_scalar(der::Reader& reader, const char* name, const Curve& curve) {
    // r and s are read in turn from the same reader, so they must appear in that order.
    auto element = reader.expect(der::kInteger, name);
    if (!element) return std::unexpected(element.error());
    if (auto ok = der::check_integer(element->contents, name); !ok) return ok;
    der::Bytes value = element->contents;
    // check_integer leaves at least one octet; a set top bit is a negative value.
    if ((value[0] & 0x80) != 0) return std::unexpected(std::string(name) + " is negative");
    while (!value.empty() && value[0] == 0) value = value.subspan(1);
    if (value.empty()) return std::unexpected(std::string(name) + " is zero");
    const auto& n = curve.order;
    // The order has no leading zero, so a shorter magnitude is smaller. At equal length a
    // big-endian lexicographic comparison is numeric, and a value equal to n compares false and is
    // refused; a 33-octet r on P-256 is refused by its length alone.
    const bool below = value.size() < n.size() ||
                       (value.size() == n.size() &&
                        std::lexicographical_compare(value.begin(), value.end(), n.begin(), n.end()));
    if (!below) return std::unexpected(std::string(name) + " is not below the group order");
    return {};
}

std::expected<void, std::string> check_ecdsa_signature(std::span<const std::uint8_t> signature, const Curve& curve) {
    // The encoding is checked here so that a malformed signature yields failure text rather than
    // Invalid.
    auto sequence = der::single(signature, der::kSequence, "ECDSA-Sig-Value");
    if (!sequence) return std::unexpected(sequence.error());
    der::Reader reader(sequence->contents);
    if (auto ok = check_scalar(reader, "r", curve); !ok) return ok;
    if (auto ok = check_scalar(reader, "s", curve); !ok) return ok;
    // Anything after s is refused.
    return reader.finish("ECDSA-Sig-Value");
}

}  // namespace

SignatureCheck verify_rsa_pkcs1(std::span<const std::uint8_t> key_der, Sha2 digest,
                                std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) {
    // The key's failure text comes back under the "public key is not RSA: " prefix.
    auto parts = rsa_key_parts(key_der);
    if (!parts) return not_rsa(parts.error());
    Key key = rsa_public_key(parts->modulus, parts->exponent);
    if (!key) return not_rsa(openssl_error("unusable RSA key"));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The message is hashed by the verify context with the chosen digest; the padding is left at
    // the library's RSA default.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, message_digest(digest), nullptr, key.get()) != 1) {
        return not_rsa(openssl_error("unusable RSA key"));
    }
    // Hashes and verifies in one call. Any status but 1, whether a mismatch or an error such as a
    // wrong signature length, is Invalid.
    const int status = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size());
    // A failed check is an answer here, not a fault, so its queued errors are dropped.
    openssl_clear_errors();
    return status == 1 ? Verdict::Valid : Verdict::Invalid;
}

SignatureCheck verify_ecdsa_signature(std::span<const std::uint8_t> key_der, std::span<const std::uint8_t> digest,
                                      std::span<const std::uint8_t> signature) {
    Key key;
    // ec_curve fills `key` only when it returns a curve.
    const Curve* curve = ec_curve(key_der, key);
    if (curve == nullptr) return std::unexpected(std::string("ECDSA public key is neither P-256 nor P-384"));
    // r and s are range-checked against the curve's order before OpenSSL sees the signature.
    if (auto ok = check_ecdsa_signature(signature, *curve); !ok) {
        return std::unexpected("signature is not a valid " + std::string(curve->name) +
                               " ECDSA signature: " + ok.error());
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    // A context that cannot be set up gives Invalid, not failure text.
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) {
        openssl_clear_errors();
        return Verdict::Invalid;
    }
    // `digest` is passed as given; nothing is hashed on this path.
    const int status = EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size());
    openssl_clear_errors();
    return status == 1 ? Verdict::Valid : Verdict::Invalid;
}

}  // namespace ozra::crypto
