#pragma once
// X.509 certificates (RFC 5280) as the time-anchor checks read them: views into the bytes
// they were decoded from, which must outlive them. Decoding checks the whole structure in
// DER, so the bytes a certificate came from are its re-encoding.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/der_reader.hpp"

namespace ozra::protocol {

using crypto::der::Bytes;

struct TsaCertificate {
    Bytes der;                 // the whole certificate
    Bytes tbs;                 // the whole tbsCertificate element
    Bytes serial;              // serialNumber's INTEGER contents
    Bytes issuer;              // the whole issuer Name element
    Bytes subject;             // the whole subject Name element
    std::int64_t not_before = 0;  // Unix seconds
    std::int64_t not_after = 0;
    Bytes public_key_info;     // the whole SubjectPublicKeyInfo element
    std::optional<Bytes> extensions;  // the contents of the extensions SEQUENCE, when present
    crypto::der::AlgorithmIdentifier signature_algorithm;  // the outer one
    crypto::der::BitString signature;
};

// Decodes one certificate element (a SEQUENCE already read whole).
std::expected<TsaCertificate, std::string> decode_certificate(const crypto::der::Element& element);

// Decodes `der` as exactly one certificate, nothing after it.
std::expected<TsaCertificate, std::string> decode_certificate(Bytes der);

// Name equality: same relative distinguished names in the same order, each with the same
// attributes in the same order, each of the same type with the same value tag and value
// octets. Decoding checked both Names' structure, so this is equality of their encodings:
// no case, space or string-type folding.
inline bool same_name(Bytes a, Bytes b) { return crypto::der::same_bytes(a, b); }

struct Extension {
    bool critical = false;
    Bytes value;  // extnValue's octets
};

// The first extension with the given extnID (dotted text), if the certificate has one.
std::optional<Extension> find_extension(const TsaCertificate& certificate, std::string_view oid);

// Whether the certificate may issue others: basicConstraints with cA true and, when it has
// a keyUsage extension, keyCertSign set. Anything malformed in either counts as no.
bool is_certificate_authority(const TsaCertificate& certificate);

}  // namespace ozra::protocol
