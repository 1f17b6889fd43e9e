#pragma once
// The values computed from a payment mandate: the claims object of a hop, its claims hash,
// the message a hop's signer signs, and the mandate hash that a content's mandate binding
// pins. None of them carries a domain tag except the signed message.
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "records/mandate.hpp"

namespace ozra::protocol {

// The claims as a JSON object: the five required members, intent_hash and cart_hash when
// present (an empty text included), commits_to when not empty.
json::Value mandate_claims_to_json(const records::MandateClaims& claims);

// BLAKE3, as lowercase hex, of the hash-region canonical bytes of the hop's claims object.
// It depends on the claims alone, not on the hop's kind, role, key or signature.
std::string mandate_claims_hash(const records::MandateHop& hop);

// What a hop's signer signs (Ed25519): MANDATE_SIGNING_DOMAIN, then the hash-region
// canonical bytes of the hop's claims object.
std::string mandate_hop_message(const records::MandateHop& hop);

// BLAKE3, as lowercase hex, of the hash-region canonical bytes of the whole mandate:
// protocol, mandate_id and every hop with its kind (under "hop"), role, public key,
// signature and claims.
std::string mandate_hash(const records::Mandate& mandate);

// True when some element equals the text byte for byte.
bool str_list_contains(std::span<const std::string> list, std::string_view text);

}  // namespace ozra::protocol
