#pragma once
// The certificate path of a time-stamp authority: from its certificate, through the
// certificates its token carries, to one of the pinned roots, at the token's genTime.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "protocol/tsa_certificate.hpp"
#include "protocol/tsa_signature.hpp"
#include "protocol/tsa_token.hpp"

namespace ozra::protocol {

// The token's plain X.509 certificates in token order: "SignedData carries no certificates"
// when the field is absent, "SignedData has no X.509 certificate" when it holds none.
std::expected<std::vector<TsaCertificate>, std::string> tsa_embedded_certificates(const TsaSignedData& signed_data);

// Walks up from `certificate` at most kTsaMaxPathDepth certificates deep. At every level the
// pinned roots whose subject is the current issuer come first (a root valid at genTime whose
// key verifies ends the walk); then the first embedded certificate that has that subject,
// is not self-issued, is a certificate authority and whose key verifies. Every certificate
// taken must be valid at genTime, both bounds inclusive.
TsaCheck verify_tsa_cert_path(const TsaCertificate& certificate, const TsaSignedData& signed_data,
                              std::int64_t gen_time);

}  // namespace ozra::protocol
