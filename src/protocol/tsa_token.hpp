#pragma once
// The layers of an RFC 3161 time-stamp token: a CMS ContentInfo (RFC 5652) holding a
// SignedData whose encapsulated content is a TSTInfo. Decoding checks each layer's whole
// structure in DER and keeps views into the token, which must outlive the results.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "crypto/der_reader.hpp"
#include "protocol/tsa_certificate.hpp"

namespace ozra::protocol {

struct TsaSignerInfo {
    bool sid_is_key_identifier = false;  // subjectKeyIdentifier rather than issuerAndSerialNumber
    Bytes sid_issuer;                    // the whole issuer Name element
    Bytes sid_serial;                    // the serial number's INTEGER contents
    crypto::der::AlgorithmIdentifier digest_algorithm;
    std::optional<Bytes> signed_attrs;   // the attributes: contents of the [0] element
    crypto::der::AlgorithmIdentifier signature_algorithm;
    Bytes signature;                     // the OCTET STRING's contents
};

struct TsaSignedData {
    Bytes e_content_type;            // OBJECT IDENTIFIER contents
    std::optional<Bytes> e_content;  // the contents of the eContent element (the TSTInfo)
    // The plain X.509 certificates of the certificates field, in token order, when the
    // field is present; other certificate choices are passed over.
    std::optional<std::vector<TsaCertificate>> certificates;
    std::vector<TsaSignerInfo> signer_infos;
};

struct TstInfo {
    crypto::der::AlgorithmIdentifier hash_algorithm;  // of the message imprint
    Bytes hashed_message;
    std::int64_t gen_time = 0;  // Unix seconds, at or after 1970
};

// The token as exactly one ContentInfo: its content element (the one element inside [0]).
// The content type is not looked at.
std::expected<crypto::der::Element, std::string> decode_content_info(Bytes token);

// The content element as a SignedData that fills it exactly.
std::expected<TsaSignedData, std::string> decode_signed_data(const crypto::der::Element& content);

// The TSTInfo octets as exactly one SEQUENCE: version and policy read whole, the message
// imprint, a minimal INTEGER serial number, a GeneralizedTime of the form YYYYMMDDHHMMSSZ
// at or after 1970, then any further elements read whole.
std::expected<TstInfo, std::string> decode_tst_info(Bytes octets);

}  // namespace ozra::protocol
