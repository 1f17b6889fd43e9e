/*
 * Implements the operator signer over the borrowed Ed25519 key: one entry per message and one
 * public key.
 */
#include "protocol/receipt_signer.hpp"

#include "protocol/domain_tags.hpp"

namespace ozra::protocol {

std::string_view OperatorSigner::algorithm() const { return RECEIPT_ALGORITHM; }

std::expected<std::vector<records::SignatureEntry>, AssembleError> OperatorSigner::sign(
    std::span<const std::uint8_t> message) const {
    keys::IdentitySignature made = key_.sign(message);
    // The entry takes the key's own algorithm name; RECEIPT_ALGORITHM is only what algorithm()
    // reports for the receipt.
    std::vector<records::SignatureEntry> entries(1);
    entries[0].algorithm = std::move(made.algorithm);
    entries[0].key_id = "operator";
    entries[0].public_key = std::move(made.public_key);
    entries[0].signature = std::move(made.signature);
    return entries;
}

std::vector<std::string> OperatorSigner::public_keys() const { return {key_.public_key_b64()}; }

}  // namespace ozra::protocol
