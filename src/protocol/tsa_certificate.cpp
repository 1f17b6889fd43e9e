/*
 * Decodes X.509 certificates into views over their bytes and checks every field in order along the
 * way: names, validity times, key info, optional unique IDs and extensions. Decoding keeps whole
 * elements, such as the tbsCertificate, Names and key info, so later checks can compare them as
 * bytes and verify signatures over them. find_extension walks the already checked extensions list
 * again on each call. is_certificate_authority builds on it, combining BasicConstraints and
 * KeyUsage into one yes-or-no answer in which anything malformed counts as no.
 */
#include "protocol/tsa_certificate.hpp"

namespace ozra::protocol {
namespace {

namespace der = crypto::der;

// Wraps a message so it converts into the error side of any std::expected return type used here.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Name: SEQUENCE OF RelativeDistinguishedName; RDN: SET OF AttributeTypeAndValue;
// AttributeTypeAndValue: SEQUENCE { type OBJECT IDENTIFIER, value ANY }.
std::expected<void, std::string> check_name(const der::Element& name, std::string_view what) {
    // Each RDN must be a non-empty SET, and each attribute in it must be exactly an OID followed
    // by one value of any tag. A Name with no RDNs at all passes.
    der::Reader rdns(name.contents);
    while (!rdns.at_end()) {
        auto rdn = rdns.expect(der::kSet, what);
        if (!rdn) return fail(rdn.error());
        der::Reader attributes(rdn->contents);
        if (attributes.at_end()) return fail(std::string(what) + ": empty relative distinguished name");
        while (!attributes.at_end()) {
            auto attribute = attributes.expect(der::kSequence, what);
            if (!attribute) return fail(attribute.error());
            der::Reader parts(attribute->contents);
            auto type = parts.expect_oid(what);
            if (!type) return fail(type.error());
            auto value = parts.any();
            if (!value) return fail(std::string(what) + " attribute value: " + value.error());
            if (auto done = parts.finish(what); !done) return fail(done.error());
        }
    }
    return {};
}

// One decoded extension paired with its raw extnID contents, so callers can match the OID without
// rendering it.
struct ExtensionEntry {
    der::Bytes oid;
    Extension extension;
};

// Reads one Extension SEQUENCE from the list and advances the reader past it.
std::expected<ExtensionEntry, std::string> read_extension(der::Reader& list) {
    auto element = list.expect(der::kSequence, "Extension");
    if (!element) return fail(element.error());
    der::Reader parts(element->contents);
    auto oid = parts.expect_oid("extnID");
    if (!oid) return fail(oid.error());
    ExtensionEntry entry{oid->contents, {}};
    // critical is OPTIONAL. When it is absent, the extension keeps the false default.
    auto critical = parts.optional(der::kBoolean);
    if (!critical) return fail("critical: " + critical.error());
    if (*critical) {
        auto flag = der::boolean_value((*critical)->contents);
        if (!flag) return fail("critical: " + flag.error());
        entry.extension.critical = *flag;
    }
    auto value = parts.expect(der::kOctetString, "extnValue");
    if (!value) return fail(value.error());
    entry.extension.value = value->contents;
    // Rejects any element after extnValue.
    if (auto done = parts.finish("Extension"); !done) return fail(done.error());
    return entry;
}

// Validates every extension in turn and stops at the first malformed one. Duplicate extnIDs are
// not rejected here.
std::expected<void, std::string> check_extensions(der::Bytes contents) {
    der::Reader list(contents);
    while (!list.at_end()) {
        if (auto entry = read_extension(list); !entry) return fail(entry.error());
    }
    return {};
}

// Reads whatever element comes next and lets the DER time decoder turn it into Unix seconds. The
// element's tag is not checked here before that call.
std::expected<std::int64_t, std::string> read_time(der::Reader& reader, const char* what) {
    auto element = reader.any();
    if (!element) return fail(std::string(what) + ": " + element.error());
    auto seconds = der::time_value(*element);
    if (!seconds) return fail(std::string(what) + ": " + seconds.error());
    return *seconds;
}

// Fields are consumed strictly in tbsCertificate order, so every step must read its element, even
// ones whose values are dropped; otherwise later fields would be read from the wrong position.
std::expected<void, std::string> read_tbs(const der::Element& tbs, TsaCertificate& out) {
    der::Reader reader(tbs.contents);
    auto version = reader.optional(der::context_constructed(0));
    if (!version) return fail("version: " + version.error());
    // The explicit [0] version must wrap exactly one well-formed INTEGER. Its value is checked but
    // not kept.
    if (*version) {
        auto number = der::single((*version)->contents, der::kInteger, "version");
        if (!number) return fail(number.error());
        if (auto ok = der::check_integer(number->contents, "version"); !ok) return fail(ok.error());
    }
    auto serial = reader.expect(der::kInteger, "serialNumber");
    if (!serial) return fail(serial.error());
    if (auto ok = der::check_integer(serial->contents, "serialNumber"); !ok) return fail(ok.error());
    // The raw INTEGER contents are stored, so signer matching compares serials byte for byte,
    // leading zero octets included.
    out.serial = serial->contents;
    auto inner_algorithm = reader.expect(der::kSequence, "signature");
    if (!inner_algorithm) return fail(inner_algorithm.error());
    // The inner signature algorithm is only validated. The outer one, read after the
    // tbsCertificate, is the one stored.
    if (auto ok = der::algorithm_identifier(*inner_algorithm); !ok) return fail("signature " + ok.error());
    auto issuer = reader.expect(der::kSequence, "issuer");
    if (!issuer) return fail(issuer.error());
    if (auto ok = check_name(*issuer, "issuer"); !ok) return ok;
    out.issuer = issuer->whole;
    auto validity = reader.expect(der::kSequence, "validity");
    if (!validity) return fail(validity.error());
    // Validity must hold exactly two times, notBefore then notAfter, with nothing after them.
    der::Reader bounds(validity->contents);
    auto not_before = read_time(bounds, "notBefore");
    if (!not_before) return fail(not_before.error());
    auto not_after = read_time(bounds, "notAfter");
    if (!not_after) return fail(not_after.error());
    if (auto done = bounds.finish("validity"); !done) return fail(done.error());
    out.not_before = *not_before;
    out.not_after = *not_after;
    auto subject = reader.expect(der::kSequence, "subject");
    if (!subject) return fail(subject.error());
    if (auto ok = check_name(*subject, "subject"); !ok) return ok;
    out.subject = subject->whole;
    auto key = reader.expect(der::kSequence, "subjectPublicKeyInfo");
    if (!key) return fail(key.error());
    if (auto ok = der::public_key_info(*key); !ok) return fail(ok.error());
    out.public_key_info = key->whole;
    // issuerUniqueID [1] and subjectUniqueID [2], IMPLICIT BIT STRING: read and passed over.
    for (unsigned n : {1u, 2u}) {
        // Reads an optional [1] and then an optional [2] primitive element, and errors only if
        // what is there is malformed.
        auto unique = reader.optional(der::context(n));
        if (!unique) return fail("unique identifier: " + unique.error());
    }
    auto extensions = reader.optional(der::context_constructed(3));
    if (!extensions) return fail("extensions: " + extensions.error());
    // Only when [3] is present is it unwrapped, as exactly one SEQUENCE, and its entries checked;
    // otherwise extensions stays empty.
    if (*extensions) {
        auto list = der::single((*extensions)->contents, der::kSequence, "extensions");
        if (!list) return fail(list.error());
        if (auto ok = check_extensions(list->contents); !ok) return ok;
        out.extensions = list->contents;
    }
    // Fails if anything is left after the last recognised field.
    return reader.finish("tbsCertificate");
}

}  // namespace

std::expected<TsaCertificate, std::string> decode_certificate(const der::Element& element) {
    if (element.tag != der::kSequence) return fail("certificate is not a SEQUENCE");
    TsaCertificate out;
    // Both the whole certificate and its tbsCertificate are kept: the first identifies it during
    // path walks, and the second is the message its issuer's signature covers.
    out.der = element.whole;
    der::Reader reader(element.contents);
    auto tbs = reader.expect(der::kSequence, "tbsCertificate");
    if (!tbs) return fail(tbs.error());
    out.tbs = tbs->whole;
    if (auto ok = read_tbs(*tbs, out); !ok) return fail(ok.error());
    auto algorithm = reader.expect(der::kSequence, "signatureAlgorithm");
    if (!algorithm) return fail(algorithm.error());
    auto identifier = der::algorithm_identifier(*algorithm);
    if (!identifier) return fail("signatureAlgorithm " + identifier.error());
    out.signature_algorithm = *identifier;
    auto signature = reader.expect(der::kBitString, "signatureValue");
    if (!signature) return fail(signature.error());
    // The BIT STRING is split into its unused-bit count and octets; verification later insists
    // that the count is zero.
    auto bits = der::bit_string(signature->contents);
    if (!bits) return fail("signatureValue: " + bits.error());
    out.signature = *bits;
    // Rejects anything after signatureValue.
    if (auto done = reader.finish("Certificate"); !done) return fail(done.error());
    return out;
}

std::expected<TsaCertificate, std::string> decode_certificate(Bytes der) {
    // The input must be exactly one SEQUENCE; trailing bytes make decoding fail.
    auto element = der::single(der, der::kSequence, "Certificate");
    if (!element) return fail(element.error());
    return decode_certificate(*element);
}

std::optional<Extension> find_extension(const TsaCertificate& certificate, std::string_view oid) {
    if (!certificate.extensions) return std::nullopt;
    der::Reader list(*certificate.extensions);
    while (!list.at_end()) {
        // Entries were validated at decode time, so for a decoded certificate a parse failure here
        // does not happen. Returning nothing on one keeps lookups conservative.
        auto entry = read_extension(list);
        if (!entry) return std::nullopt;
        if (der::oid_is(entry->oid, oid)) return entry->extension;
    }
    return std::nullopt;
}

bool is_certificate_authority(const TsaCertificate& certificate) {
    // BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }
    auto basic = find_extension(certificate, "2.5.29.19");
    if (!basic) return false;
    auto sequence = der::single(basic->value, der::kSequence, "BasicConstraints");
    if (!sequence) return false;
    der::Reader fields(sequence->contents);
    auto ca = fields.optional(der::kBoolean);
    // A missing cA field takes its DEFAULT FALSE, so a certificate whose BasicConstraints omits cA
    // is not an authority.
    if (!ca || !*ca) return false;
    auto flag = der::boolean_value((**ca).contents);
    if (!flag || !*flag) return false;
    // KeyUsage ::= BIT STRING; keyCertSign is bit 5, counted from the most significant bit.
    auto usage = find_extension(certificate, "2.5.29.15");
    // A certificate with no KeyUsage extension is unrestricted, so cA true alone suffices.
    if (!usage) return true;
    auto element = der::single(usage->value, der::kBitString, "KeyUsage");
    if (!element) return false;
    auto bits = der::bit_string(element->contents);
    // Bits count from the top of the first octet: bit 0 is 0x80 and bit 5 is 0x04. An empty bit
    // string means no usage bits are set.
    return bits && !bits->octets.empty() && (bits->octets[0] & 0x04) != 0;
}

}  // namespace ozra::protocol
