#pragma once
// Offline verification of a content's RFC 3161 time anchor against the pinned roots.
#include <expected>
#include <string>
#include <string_view>

#include "protocol/tsa_certificate.hpp"
#include "protocol/tsa_signature.hpp"
#include "protocol/tsa_token.hpp"
#include "records/time_anchor.hpp"

namespace ozra::protocol {

// The token's genTime as YYYY-MM-DDTHH:MM:SSZ when the anchor binds `expected_hash` (the
// caller's recomputed anchored hash) and verifies; otherwise the failure text. Never throws.
std::expected<std::string, std::string> verify_time_anchor(const records::TimeAnchor& anchor,
                                                           std::string_view expected_hash);

// The certificate's extended key usage allows time-stamping (other purposes may stand
// beside it; the critical flag is not looked at).
TsaCheck check_tsa_eku(const TsaCertificate& certificate);

// The first SignerInfo's signature, over its signed attributes (re-tagged as a SET, with a
// message digest equal to the digest of the eContent) or, without any, over the eContent
// itself. Expects a SignerInfo and an eContent.
TsaCheck verify_signer_info(const TsaSignedData& signed_data, const TsaCertificate& signer);

}  // namespace ozra::protocol
