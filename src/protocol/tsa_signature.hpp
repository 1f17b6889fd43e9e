#pragma once
// Signatures of time-stamp authorities and of the certificates above them, chosen by
// algorithm identifier: RSASSA-PKCS1-v1_5 and ECDSA (P-256, P-384) with SHA-256, SHA-384 or
// SHA-512, nothing weaker or other. Failures are the whole message text.
#include <expected>
#include <string>

#include "crypto/der_reader.hpp"
#include "protocol/tsa_certificate.hpp"

namespace ozra::protocol {

using TsaCheck = std::expected<void, std::string>;

// `public_key_info` is the DER of a SubjectPublicKeyInfo (read whole, so it is its own
// re-encoding). The digest algorithm (a SignerInfo's) only resolves the hash of a plain
// rsaEncryption signature; certificates have none.
TsaCheck verify_signature_by_oid(const crypto::der::AlgorithmIdentifier& signature_algorithm,
                                 const crypto::der::AlgorithmIdentifier* digest_algorithm, Bytes public_key_info,
                                 Bytes message, Bytes signature);

// The issuer's key verifies the child's signature over the child's tbsCertificate, under
// the child's outer signature algorithm.
TsaCheck verify_cert_issued_by(const TsaCertificate& child, const TsaCertificate& issuer);

}  // namespace ozra::protocol
