#pragma once
// What the time-stamp token fuzz harness runs on each input, shared with the corpus replay
// inside the native tests. The input is a token: it goes through the whole verification
// and, layer by layer, through each decoder and check that its decoded parts reach. Whatever
// the outcome, a success is a genTime text and a failure has a text, or the process stops.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/base64.hpp"
#include "protocol/time_anchor.hpp"
#include "protocol/tsa_path.hpp"
#include "protocol/tsa_signature.hpp"
#include "protocol/tsa_token.hpp"

namespace ozra::protocol::fuzz {

// The hash the seed tokens stamp (tests/native/fixtures/tsa/anchored_hash.txt).
inline constexpr const char* kAnchoredHash = "5d0a2b7c9e41f3a8b6c2d9e07f1a3b5c7d9e0f2a4b6c8d0e1f3a5b7c9d1e3f50";

inline void require(bool ok) {
    if (!ok) std::abort();
}

inline int token_one(const std::uint8_t* data, std::size_t size) {
    const Bytes token(data, size);
    const records::TimeAnchor anchor{"rfc3161", crypto::base64_encode(token), "fuzz", kAnchoredHash};
    auto verified = verify_time_anchor(anchor, kAnchoredHash);
    if (verified)
        require(verified->size() == 20 && (*verified)[19] == 'Z');
    else
        require(!verified.error().empty());

    auto content = decode_content_info(token);
    if (!content) return 0;
    auto signed_data = decode_signed_data(*content);
    if (!signed_data) return 0;
    if (signed_data->e_content) {
        if (auto info = decode_tst_info(*signed_data->e_content)) require(info->gen_time >= 0);
    }
    if (!signed_data->certificates) return 0;
    for (const TsaCertificate& certificate : *signed_data->certificates) {
        require(decode_certificate(certificate.der).has_value());
        (void)check_tsa_eku(certificate);
        (void)is_certificate_authority(certificate);
        (void)verify_cert_issued_by(certificate, certificate);
        (void)verify_tsa_cert_path(certificate, *signed_data, 1741338300);
    }
    return 0;
}

}  // namespace ozra::protocol::fuzz
