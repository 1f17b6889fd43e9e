/*
 * Builds a TSA certificate path one issuer at a time, starting from the signer certificate. At
 * each level, pinned roots whose subject equals the current issuer are tried first, and a root
 * whose signature check succeeds ends the walk successfully. Otherwise the first qualifying
 * embedded certificate becomes the current one. Each certificate taken is checked against genTime.
 * Revisited certificates, a missing issuer or too many levels end the walk with a failure.
 */
#include "protocol/tsa_path.hpp"

#include "protocol/tsa_roots.hpp"

namespace ozra::protocol {
namespace {

// Wraps a message so it converts into the error side of any std::expected return type used here.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Both bounds are inclusive: gen_time equal to not_before or to not_after passes.
TsaCheck valid_at(const TsaCertificate& certificate, std::int64_t gen_time) {
    if (gen_time < certificate.not_before) return fail("a certificate on the path is not yet valid at the token genTime");
    if (gen_time > certificate.not_after) return fail("a certificate on the path is expired at the token genTime");
    return {};
}

// The first embedded certificate that can stand as the current certificate's issuer. An
// end-entity certificate is never one: otherwise any certificate under a pinned root could
// issue itself a time-stamping certificate.
const TsaCertificate* embedded_issuer(const TsaCertificate& current, const std::vector<TsaCertificate>& embedded) {
    for (const TsaCertificate& candidate : embedded) {
        if (!same_name(candidate.subject, current.issuer) || same_name(candidate.subject, current.subject)) continue;
        if (!is_certificate_authority(candidate)) continue;
        if (verify_cert_issued_by(current, candidate)) return &candidate;
    }
    return nullptr;
}

}  // namespace

// Returns a copy of the token's certificates, keeping their order, so the first match found in
// searches is the earliest in the token.
std::expected<std::vector<TsaCertificate>, std::string> tsa_embedded_certificates(const TsaSignedData& signed_data) {
    if (!signed_data.certificates) return fail("SignedData carries no certificates");
    if (signed_data.certificates->empty()) return fail("SignedData has no X.509 certificate");
    return *signed_data.certificates;
}

TsaCheck verify_tsa_cert_path(const TsaCertificate& certificate, const TsaSignedData& signed_data,
                              std::int64_t gen_time) {
    // The roots are decoded on each call, so a test root override in effect at call time is seen.
    const std::vector<TsaCertificate> roots = decode_pinned_roots();
    if (roots.empty()) return fail("no parseable pinned TSA root configured; failing closed");
    auto embedded = tsa_embedded_certificates(signed_data);
    if (!embedded) return fail(embedded.error());
    const TsaCertificate* current = &certificate;
    std::vector<Bytes> seen;
    while (true) {
        // Certificates are compared by their whole DER encoding. A repeated certificate means the
        // walk has looped back.
        for (Bytes earlier : seen) {
            if (crypto::der::same_bytes(earlier, current->der)) return fail("certificate path contains a cycle; failing closed");
        }
        seen.push_back(current->der);
        if (auto ok = valid_at(*current, gen_time); !ok) return ok;
        for (const TsaCertificate& root : roots) {
            if (!same_name(root.subject, current->issuer)) continue;
            if (auto ok = valid_at(root, gen_time); !ok) return ok;
            if (verify_cert_issued_by(*current, root)) return {};
        }
        const TsaCertificate* issuer = embedded_issuer(*current, *embedded);
        if (issuer == nullptr) {
            return fail("TSA cert path does not reach any pinned root (no issuer found / signature mismatch); failing closed");
        }
        current = issuer;
        // Example: starting from certificate A, the walk can examine A, B, C and D. If D's issuer
        // E is found, seen holds 4 entries and the walk fails before E is examined.
        if (seen.size() == kTsaMaxPathDepth) {
            return fail("TSA cert path exceeded max depth " + std::to_string(kTsaMaxPathDepth) +
                        " without reaching a pinned root; failing closed");
        }
    }
}

}  // namespace ozra::protocol
