/*
 * Derives a mandate's hashes and a hop's signing message from hash-region canonical bytes, either
 * of the hop's claims or of the whole mandate, with BLAKE3 hex for the hashes.
 */
#include "protocol/mandate.hpp"

#include <algorithm>

#include "crypto/blake3_digest.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/hash_region.hpp"

namespace ozra::protocol {

json::Value mandate_claims_to_json(const records::MandateClaims& claims) { return json::to_value(claims); }

std::string mandate_claims_hash(const records::MandateHop& hop) {
    return crypto::to_hex(crypto::blake3(hash_region_bytes_of(hop.claims)));
}

std::string mandate_hop_message(const records::MandateHop& hop) {
    std::string message(MANDATE_SIGNING_DOMAIN);
    // The domain tag goes directly in front of the claim bytes, with no separator; neither hash
    // carries it.
    message.append(hash_region_bytes_of(hop.claims));
    return message;
}

std::string mandate_hash(const records::Mandate& mandate) {
    return crypto::to_hex(crypto::blake3(hash_region_bytes_of(mandate)));
}

bool str_list_contains(std::span<const std::string> list, std::string_view text) {
    return std::ranges::find(list, text) != list.end();
}

}  // namespace ozra::protocol
