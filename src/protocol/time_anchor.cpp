/*
 * Verifies an RFC 3161 time anchor offline and returns the token's genTime as text. The anchor's
 * kind and hash text are checked first. The token is then base64-decoded and unwrapped through
 * ContentInfo, SignedData and TSTInfo. The TSTInfo message imprint must equal SHA-256 of the raw
 * 32 hash bytes. The first SignerInfo then picks its certificate among the embedded ones by issuer
 * and serial, and that certificate must allow time-stamping, chain to a pinned root at genTime and
 * verify the SignerInfo signature. The first failure found is returned as text.
 */
#include "protocol/time_anchor.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/der_reader.hpp"
#include "crypto/sha2.hpp"
#include "platform/bytes.hpp"
#include "platform/clock.hpp"
#include "platform/hex.hpp"
#include "protocol/tsa_path.hpp"

namespace ozra::protocol {
namespace {

namespace der = crypto::der;

// Dotted OIDs compared below, named by the failure texts that use them: the TSTInfo content type,
// SHA-256 and the message-digest signed attribute.
constexpr std::string_view kTstInfoType = "1.2.840.113549.1.9.16.1.4";
constexpr std::string_view kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr std::string_view kMessageDigest = "1.2.840.113549.1.9.4";

// Wraps a message so it converts into the error side of any std::expected return type used here.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Renders an OID for comparison and messages. An OID that cannot be rendered becomes empty text,
// so it equals none of the dotted constants.
std::string oid_display(Bytes contents) {
    auto text = der::oid_text(contents);
    return text ? *text : std::string();
}

// Returns the first embedded certificate whose issuer Name encoding and serial INTEGER contents
// both equal the SignerInfo's sid, byte for byte, or null when none does.
const TsaCertificate* find_signer(const std::vector<TsaCertificate>& embedded, const TsaSignerInfo& signer_info) {
    for (const TsaCertificate& candidate : embedded) {
        if (same_name(candidate.issuer, signer_info.sid_issuer) && der::same_bytes(candidate.serial, signer_info.sid_serial)) {
            return &candidate;
        }
    }
    return nullptr;
}

// The contents of the first value of the first id-messageDigest attribute, if that value
// is an OCTET STRING.
std::optional<Bytes> message_digest_attribute(Bytes attributes) {
    // Walks the attributes in order. A malformed attribute, or one without both a type and a
    // values element, ends the search with nothing rather than being skipped.
    der::Reader list(attributes);
    while (!list.at_end()) {
        auto attribute = list.any();
        if (!attribute) return std::nullopt;
        der::Reader parts(attribute->contents);
        auto type = parts.any();
        auto values = parts.any();
        if (!type || !values) return std::nullopt;
        // Attributes of other types are passed over. Only the first matching attribute is ever
        // examined.
        if (!der::oid_is(type->contents, kMessageDigest)) continue;
        der::Reader each(values->contents);
        auto first = each.any();
        // Only the first value of the set is read. If it is missing or not an OCTET STRING, the
        // result is nothing, even if later values would qualify.
        if (!first || first->tag != der::kOctetString) return std::nullopt;
        return first->contents;
    }
    return std::nullopt;
}

}  // namespace

TsaCheck check_tsa_eku(const TsaCertificate& certificate) {
    if (!certificate.extensions) return fail("TSA certificate has no extensions");
    auto eku = find_extension(certificate, "2.5.29.37");
    if (!eku) return fail("TSA certificate has no Extended Key Usage extension");
    auto sequence = der::single(eku->value, der::kSequence, "ExtKeyUsageSyntax");
    if (!sequence) return fail("malformed EKU extension: " + sequence.error());
    der::Reader purposes(sequence->contents);
    bool time_stamping = false;
    while (!purposes.at_end()) {
        auto purpose = purposes.expect(der::kOid, "KeyPurposeId");
        if (!purpose) return fail("malformed EKU extension: " + purpose.error());
        auto text = der::oid_text(purpose->contents);
        if (!text) return fail("malformed EKU extension: " + text.error());
        time_stamping = time_stamping || *text == "1.3.6.1.5.5.7.3.8";
    }
    if (!time_stamping) return fail("TSA certificate EKU lacks id-kp-timeStamping");
    return {};
}

TsaCheck verify_signer_info(const TsaSignedData& signed_data, const TsaCertificate& signer) {
    // Callers must make sure there is at least one SignerInfo and an eContent; both are
    // dereferenced without checks here.
    const TsaSignerInfo& info = signed_data.signer_infos.front();
    const Bytes content = *signed_data.e_content;
    if (!info.signed_attrs) {
        // Without signed attributes the signature covers the eContent octets directly, and no
        // message-digest attribute is needed.
        return verify_signature_by_oid(info.signature_algorithm, &info.digest_algorithm, signer.public_key_info, content,
                                       info.signature);
    }
    // The digest defaults to SHA-256. The other two OIDs select SHA-384 and SHA-512, and any other
    // OID is rejected before hashing.
    const std::string digest_oid = oid_display(info.digest_algorithm.oid);
    crypto::Sha2 which = crypto::Sha2::Sha256;
    if (digest_oid == "2.16.840.1.101.3.4.2.2") {
        which = crypto::Sha2::Sha384;
    } else if (digest_oid == "2.16.840.1.101.3.4.2.3") {
        which = crypto::Sha2::Sha512;
    } else if (digest_oid != kSha256) {
        return fail("unsupported SignerInfo digestAlgorithm");
    }
    // The eContent is hashed with the chosen digest; the attribute must carry exactly these bytes.
    const std::vector<std::uint8_t> digest = crypto::sha2_digest(which, content);
    auto carried = message_digest_attribute(*info.signed_attrs);
    if (!carried) return fail("SignerInfo signed attrs lack a message-digest");
    if (!der::same_bytes(*carried, digest)) return fail("SignerInfo message-digest attr does not equal digest(eContent)");
    // The signature covers the attributes as a SET OF with the universal SET tag, not with
    // the [0] tag they carry here. Decoding checked them in DER, so their octets are their
    // re-encoding.
    std::string message = der::header(der::kSet, info.signed_attrs->size());
    message.append(der::as_text(*info.signed_attrs));
    const Bytes message_bytes = platform::as_bytes(message);
    return verify_signature_by_oid(info.signature_algorithm, &info.digest_algorithm, signer.public_key_info,
                                   message_bytes, info.signature);
}

std::expected<std::string, std::string> verify_time_anchor(const records::TimeAnchor& anchor,
                                                           std::string_view expected_hash) {
    // Only the rfc3161 kind is understood; every other kind fails before any decoding.
    if (anchor.kind != "rfc3161") {
        return fail("time_anchor kind `" + anchor.kind + "` is not supported (expected `rfc3161`)");
    }
    if (!platform::is_lower_hex_digest(anchor.anchored_hash)) return fail("time_anchor anchored_hash is not 64 lowercase-hex");
    // The anchored hash already passed the lowercase-hex check, so after this equality the
    // expected hash is known to be 64 lowercase hex digits too, which the hex decoding below
    // relies on.
    if (expected_hash.size() != 64 || expected_hash != anchor.anchored_hash) {
        return fail("time_anchor anchored_hash " + anchor.anchored_hash + " does not match action_hash " +
                    std::string(expected_hash));
    }
    const auto token = crypto::base64_decode(anchor.token_b64);
    if (!token) return fail("time_anchor token_b64 is not valid base64");
    if (token->empty()) return fail("time_anchor token_b64 decoded to empty");

    // Each layer unwraps the previous one, and each failure text keeps the inner decoder's
    // message.
    auto content = decode_content_info(*token);
    if (!content) return fail("RFC-3161 token is not valid CMS ContentInfo: " + content.error());
    auto signed_data = decode_signed_data(*content);
    if (!signed_data) return fail("CMS content is not SignedData: " + signed_data.error());
    if (!signed_data->e_content) return fail("SignedData has no eContent (detached TSTInfo unsupported)");
    const std::string content_type = oid_display(signed_data->e_content_type);
    if (content_type != kTstInfoType) return fail("eContentType " + content_type + " is not id-ct-TSTInfo");
    auto tst_info = decode_tst_info(*signed_data->e_content);
    if (!tst_info) return fail("TSTInfo is not valid DER: " + tst_info.error());
    // The imprint must name SHA-256 itself; other hash algorithms are refused even if the imprint
    // length would fit.
    if (!der::oid_is(tst_info->hash_algorithm.oid, kSha256)) {
        return fail("messageImprint hashAlgorithm " + oid_display(tst_info->hash_algorithm.oid) +
                    " is not the expected id-sha256 OID " + std::string(kSha256));
    }
    std::array<std::uint8_t, 32> anchored{};
    // The 64 hex digits become 32 raw bytes, so a hash starting "ab" gives a first byte of 0xab.
    // The imprint is SHA-256 of these bytes, not of the hex text.
    platform::decode_hex(expected_hash, anchored);  // the anchored hash, checked above
    if (!der::same_bytes(tst_info->hashed_message, crypto::sha2_digest(crypto::Sha2::Sha256, anchored))) {
        return fail("messageImprint hashedMessage does not equal SHA-256(action_hash)");
    }
    // The time is formatted now but returned only after every signer, certificate and signature
    // check below has passed.
    std::string gen_time = platform::rfc3339_utc(static_cast<std::uint64_t>(tst_info->gen_time));

    if (signed_data->signer_infos.empty()) return fail("SignedData carries no SignerInfo");
    auto embedded = tsa_embedded_certificates(*signed_data);
    if (!embedded) return fail(embedded.error());
    // Only the first SignerInfo is considered; any others are ignored.
    const TsaSignerInfo& signer_info = signed_data->signer_infos.front();
    if (signer_info.sid_is_key_identifier) {
        return fail("SignerInfo sid uses SubjectKeyIdentifier (unsupported); failing closed");
    }
    const TsaCertificate* signer = find_signer(*embedded, signer_info);
    if (signer == nullptr) return fail("no embedded certificate matches the SignerInfo issuer+serial");
    // The checks run in order: the EKU, then the certificate path at genTime, then the signature
    // itself. The first error is passed through unchanged.
    if (auto ok = check_tsa_eku(*signer); !ok) return fail(ok.error());
    if (auto ok = verify_tsa_cert_path(*signer, *signed_data, tst_info->gen_time); !ok) return fail(ok.error());
    if (auto ok = verify_signer_info(*signed_data, *signer); !ok) return fail(ok.error());
    return gen_time;
}

}  // namespace ozra::protocol
