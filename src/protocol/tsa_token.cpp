/*
 * Decodes the three layers of a time-stamp token from DER. decode_content_info unwraps the outer
 * ContentInfo to its one content element, and decode_signed_data takes that element. Its e_content
 * is the octet view decode_tst_info takes. Each layer reads its fields in order with a der::Reader
 * and ends with finish, so an unexpected trailing element fails. The first failure stops decoding
 * and comes back as text naming the field. Results keep Bytes views taken from element contents
 * rather than copies.
 */
#include "protocol/tsa_token.hpp"

namespace ozra::protocol {
namespace {

namespace der = crypto::der;

// Wrapping the text as std::unexpected lets it convert into any std::expected<T, std::string>
// return, so each check fails in one line.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The next element must be a SEQUENCE, parsed as an AlgorithmIdentifier. Errors from expect
// already carry `what`; parse errors get it put in front, as "digestAlgorithm " followed by the
// error.
std::expected<der::AlgorithmIdentifier, std::string> read_algorithm(der::Reader& reader, const char* what) {
    auto element = reader.expect(der::kSequence, what);
    if (!element) return fail(element.error());
    auto identifier = der::algorithm_identifier(*element);
    if (!identifier) return fail(std::string(what) + " " + identifier.error());
    return *identifier;
}

// Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF AttributeValue }
std::expected<void, std::string> check_attributes(der::Bytes contents, const char* what) {
    // Only the structure is checked: each attribute must be an OID followed by a SET, and its
    // values are read whole with any() and never interpreted. Empty contents pass with no
    // attributes, and so does a SET with no values.
    der::Reader list(contents);
    while (!list.at_end()) {
        auto attribute = list.expect(der::kSequence, what);
        if (!attribute) return fail(attribute.error());
        der::Reader parts(attribute->contents);
        auto type = parts.expect_oid(what);
        if (!type) return fail(type.error());
        auto values = parts.expect(der::kSet, what);
        if (!values) return fail(values.error());
        der::Reader each(values->contents);
        while (!each.at_end()) {
            if (auto value = each.any(); !value) return fail(std::string(what) + " value: " + value.error());
        }
        // finish rejects anything after the SET inside one attribute.
        if (auto done = parts.finish(what); !done) return fail(done.error());
    }
    return {};
}

// Fields are read strictly in order: version, sid, digestAlgorithm, optional [0] signedAttrs,
// signatureAlgorithm, signature, optional [1] unsignedAttrs. The final finish rejects anything
// after them.
std::expected<TsaSignerInfo, std::string> read_signer_info(const der::Element& element) {
    TsaSignerInfo out;
    der::Reader reader(element.contents);
    auto version = reader.expect(der::kInteger, "SignerInfo version");
    if (!version) return fail(version.error());
    // The version is checked only by der::check_integer; its value is never compared with a
    // version number.
    if (auto ok = der::check_integer(version->contents, "SignerInfo version"); !ok) return fail(ok.error());
    auto sid = reader.any();
    if (!sid) return fail("SignerInfo sid: " + sid.error());
    // sid is a choice. A [0] element is a subjectKeyIdentifier, whose bytes are not kept. A
    // SEQUENCE is issuerAndSerialNumber. For the key identifier case sid_issuer and sid_serial
    // stay empty.
    if (sid->tag == der::context(0)) {
        out.sid_is_key_identifier = true;
    } else if (sid->tag == der::kSequence) {
        der::Reader parts(sid->contents);
        auto issuer = parts.expect(der::kSequence, "sid issuer");
        if (!issuer) return fail(issuer.error());
        auto serial = parts.expect(der::kInteger, "sid serialNumber");
        if (!serial) return fail(serial.error());
        if (auto ok = der::check_integer(serial->contents, "sid serialNumber"); !ok) return fail(ok.error());
        if (auto done = parts.finish("IssuerAndSerialNumber"); !done) return fail(done.error());
        // The issuer keeps its whole element, tag and length included, while the serial keeps only
        // its INTEGER contents.
        out.sid_issuer = issuer->whole;
        out.sid_serial = serial->contents;
    } else {
        return fail("SignerInfo sid: unexpected identifier " + der::tag_text(sid->tag));
    }
    auto digest = read_algorithm(reader, "digestAlgorithm");
    if (!digest) return fail(digest.error());
    out.digest_algorithm = *digest;
    // optional yields an error for a malformed element and an empty value when the tag is absent.
    // signed_attrs gets a value only when [0] is present, and then holds its contents rather than
    // its whole encoding.
    auto attrs = reader.optional(der::context_constructed(0));
    if (!attrs) return fail("signedAttrs: " + attrs.error());
    if (*attrs) {
        if (auto ok = check_attributes((*attrs)->contents, "signedAttrs"); !ok) return fail(ok.error());
        out.signed_attrs = (*attrs)->contents;
    }
    auto algorithm = read_algorithm(reader, "signatureAlgorithm");
    if (!algorithm) return fail(algorithm.error());
    out.signature_algorithm = *algorithm;
    auto signature = reader.expect(der::kOctetString, "signature");
    if (!signature) return fail(signature.error());
    out.signature = signature->contents;
    // Unsigned attributes are checked for structure but not kept.
    auto unsigned_attrs = reader.optional(der::context_constructed(1));
    if (!unsigned_attrs) return fail("unsignedAttrs: " + unsigned_attrs.error());
    if (*unsigned_attrs) {
        if (auto ok = check_attributes((*unsigned_attrs)->contents, "unsignedAttrs"); !ok) return fail(ok.error());
    }
    if (auto done = reader.finish("SignerInfo"); !done) return fail(done.error());
    return out;
}

// A SEQUENCE is decoded as a certificate. Constructed [0] to [3] choices are stepped over, and any
// other tag fails. The number in a failure counts decoded certificates from 1, so a bad second
// plain certificate fails as "certificate 2: …".
std::expected<std::vector<TsaCertificate>, std::string> read_certificates(der::Bytes contents) {
    std::vector<TsaCertificate> out;
    der::Reader set(contents);
    while (!set.at_end()) {
        auto choice = set.any();
        if (!choice) return fail("certificates: " + choice.error());
        if (choice->tag == der::kSequence) {
            auto certificate = decode_certificate(*choice);
            if (!certificate) return fail("certificate " + std::to_string(out.size() + 1) + ": " + certificate.error());
            out.push_back(*certificate);
        } else if (choice->tag < der::context_constructed(0) || choice->tag > der::context_constructed(3)) {
            return fail("certificates: unexpected choice " + der::tag_text(choice->tag));
        }
    }
    return out;
}

// eContentType keeps its OID contents. The optional [0] wrapper must hold exactly one element of
// any tag, and its contents, not its whole encoding, become e_content. When [0] is absent,
// e_content stays empty.
std::expected<void, std::string> read_encapsulated(der::Reader& reader, TsaSignedData& out) {
    auto encap = reader.expect(der::kSequence, "encapContentInfo");
    if (!encap) return fail(encap.error());
    der::Reader parts(encap->contents);
    auto type = parts.expect_oid("eContentType");
    if (!type) return fail(type.error());
    out.e_content_type = type->contents;
    auto wrapper = parts.optional(der::context_constructed(0));
    if (!wrapper) return fail("eContent: " + wrapper.error());
    if (*wrapper) {
        der::Reader inner((*wrapper)->contents);
        auto content = inner.any();
        if (!content) return fail("eContent: " + content.error());
        if (auto done = inner.finish("eContent"); !done) return fail(done.error());
        out.e_content = content->contents;
    }
    // finish already returns std::expected<void, std::string>, so it is passed back as it is.
    return parts.finish("encapContentInfo");
}

}  // namespace

// der::single makes the token one SEQUENCE with nothing after it. The contentType is read only to
// step past it. [0] must be the last field and must hold exactly one element, which is returned.
std::expected<der::Element, std::string> decode_content_info(Bytes token) {
    auto info = der::single(token, der::kSequence, "ContentInfo");
    if (!info) return fail(info.error());
    der::Reader reader(info->contents);
    auto type = reader.expect_oid("contentType");
    if (!type) return fail(type.error());
    auto wrapper = reader.expect(der::context_constructed(0), "content");
    if (!wrapper) return fail(wrapper.error());
    if (auto done = reader.finish("ContentInfo"); !done) return fail(done.error());
    der::Reader inner(wrapper->contents);
    auto content = inner.any();
    if (!content) return fail("content: " + content.error());
    if (auto done = inner.finish("content"); !done) return fail(done.error());
    return *content;
}

std::expected<TsaSignedData, std::string> decode_signed_data(const der::Element& content) {
    // The tag is checked first because decode_content_info hands back whatever element [0] held.
    if (content.tag != der::kSequence) return fail("expected a SEQUENCE, found identifier " + der::tag_text(content.tag));
    TsaSignedData out;
    der::Reader reader(content.contents);
    auto version = reader.expect(der::kInteger, "version");
    if (!version) return fail(version.error());
    if (auto ok = der::check_integer(version->contents, "version"); !ok) return fail(ok.error());
    auto digests = reader.expect(der::kSet, "digestAlgorithms");
    if (!digests) return fail(digests.error());
    // Each digest algorithm is checked for form but none is kept; an empty SET passes.
    der::Reader each_digest(digests->contents);
    while (!each_digest.at_end()) {
        if (auto ok = read_algorithm(each_digest, "digestAlgorithms"); !ok) return fail(ok.error());
    }
    if (auto ok = read_encapsulated(reader, out); !ok) return fail(ok.error());
    auto certificates = reader.optional(der::context_constructed(0));
    if (!certificates) return fail("certificates: " + certificates.error());
    // certificates stays nullopt when [0] is absent. It becomes an empty vector when [0] holds
    // nothing or only non-SEQUENCE choices.
    if (*certificates) {
        auto list = read_certificates((*certificates)->contents);
        if (!list) return fail(list.error());
        out.certificates = std::move(*list);
    }
    // crls is read only to step past it; its contents are never looked at.
    auto crls = reader.optional(der::context_constructed(1));
    if (!crls) return fail("crls: " + crls.error());
    auto signers = reader.expect(der::kSet, "signerInfos");
    if (!signers) return fail(signers.error());
    der::Reader each_signer(signers->contents);
    // An empty signerInfos SET is accepted and leaves signer_infos empty.
    while (!each_signer.at_end()) {
        auto element = each_signer.expect(der::kSequence, "SignerInfo");
        if (!element) return fail(element.error());
        auto signer = read_signer_info(*element);
        if (!signer) return fail(signer.error());
        out.signer_infos.push_back(*signer);
    }
    if (auto done = reader.finish("SignedData"); !done) return fail(done.error());
    return out;
}

std::expected<TstInfo, std::string> decode_tst_info(Bytes octets) {
    auto sequence = der::single(octets, der::kSequence, "TSTInfo");
    if (!sequence) return fail(sequence.error());
    der::Reader reader(sequence->contents);
    // Version and policy are read whole with any(), so neither their tags nor their values are
    // checked.
    if (auto version = reader.any(); !version) return fail("version: " + version.error());
    if (auto policy = reader.any(); !policy) return fail("policy: " + policy.error());
    TstInfo out;
    auto imprint = reader.expect(der::kSequence, "messageImprint");
    if (!imprint) return fail(imprint.error());
    der::Reader imprint_parts(imprint->contents);
    auto algorithm = read_algorithm(imprint_parts, "hashAlgorithm");
    if (!algorithm) return fail(algorithm.error());
    out.hash_algorithm = *algorithm;
    auto hashed = imprint_parts.expect(der::kOctetString, "hashedMessage");
    if (!hashed) return fail(hashed.error());
    out.hashed_message = hashed->contents;
    // The imprint must hold exactly the algorithm and the hashed message.
    if (auto done = imprint_parts.finish("messageImprint"); !done) return fail(done.error());
    auto serial = reader.expect(der::kInteger, "serialNumber");
    if (!serial) return fail(serial.error());
    if (auto ok = der::check_integer(serial->contents, "serialNumber"); !ok) return fail(ok.error());
    auto gen_time = reader.expect(der::kGeneralizedTime, "genTime");
    if (!gen_time) return fail(gen_time.error());
    auto seconds = der::time_value(*gen_time);
    if (!seconds) return fail("genTime: " + seconds.error());
    // time_value gives seconds relative to 1970, so 19691231235959Z gives -1 and fails here,
    // keeping gen_time at or above zero.
    if (*seconds < 0) return fail("genTime: year before 1970");
    out.gen_time = *seconds;
    // The remaining optional fields are read whole and ignored. Because the loop runs to the end,
    // no finish is needed.
    while (!reader.at_end()) {
        if (auto element = reader.any(); !element) return fail(element.error());
    }
    return out;
}

}  // namespace ozra::protocol
