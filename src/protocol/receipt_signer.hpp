#pragma once
// The signing interface through which every receipt and commitment signature is made, and
// its one implementation, the operator's Ed25519 key.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys/ed25519_signer.hpp"
#include "protocol/assemble_error.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::protocol {

class ReceiptSigner {
public:
    virtual ~ReceiptSigner() = default;
    // The receipt algorithm name.
    virtual std::string_view algorithm() const = 0;
    // One entry per signature made over the message, exactly as given.
    virtual std::expected<std::vector<records::SignatureEntry>, AssembleError> sign(
        std::span<const std::uint8_t> message) const = 0;
    // Base64 public keys, first the key a receipt is bound to.
    virtual std::vector<std::string> public_keys() const = 0;
};

// The operator key as a receipt signer: RECEIPT_ALGORITHM, one entry with key id
// "operator" and no validity texts, one public key. Never fails. Borrows the key for as
// long as it lives.
class OperatorSigner final : public ReceiptSigner {
public:
    explicit OperatorSigner(const keys::Ed25519Signer& key) : key_(key) {}

    std::string_view algorithm() const override;
    std::expected<std::vector<records::SignatureEntry>, AssembleError> sign(
        std::span<const std::uint8_t> message) const override;
    std::vector<std::string> public_keys() const override;

private:
    const keys::Ed25519Signer& key_;
};

}  // namespace ozra::protocol
