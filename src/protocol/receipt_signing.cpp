#include "protocol/receipt_signing.hpp"

#include <cstdint>
#include <span>
#include <utility>

#include "crypto/blake3_digest.hpp"
#include "platform/bytes.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/domain_tags.hpp"

namespace ozra::protocol {

std::expected<records::ActionReceipt, AssembleError> assemble_action_receipt(const ReceiptSigner& signer,
                                                                              records::ActionContent content) {
    std::vector<std::string> keys = signer.public_keys();
    if (keys.empty()) return std::unexpected(AssembleError{AssembleError::NoPublicKey{}});
    content.agent_identity = std::move(keys.front());

    // The canonical bytes leave `action_hash` out, so the bytes hashed here are also the
    // bytes of the content once its hash is set: one canonicalization serves both.
    // The message is the tag and those bytes, written in place after it.
    std::string message;
    message.reserve(8192);  // a content with every member, written without regrowing
    message.append(ACTION_SIGNING_DOMAIN);
    append_canonical_content_bytes(message, content);
    content.action_hash =
        crypto::to_hex(crypto::blake3(std::string_view(message).substr(ACTION_SIGNING_DOMAIN.size())));

    auto entries = signer.sign(platform::as_bytes(message));
    if (!entries) return std::unexpected(std::move(entries.error()));

    records::ActionReceipt receipt;
    receipt.alg = std::string(signer.algorithm());
    receipt.content = std::move(content);
    receipt.signatures = std::move(*entries);
    return receipt;
}

records::ActionReceipt sign_chain_link(const keys::Ed25519Signer& key, std::string_view key_id, std::string_view domain,
                                       records::ActionContent content) {
    std::string message;
    message.reserve(2048);
    message.append(domain);
    append_canonical_content_bytes(message, content);
    content.action_hash = crypto::to_hex(crypto::blake3(std::string_view(message).substr(domain.size())));
    keys::IdentitySignature signed_message = key.sign(platform::as_bytes(message));

    records::ActionReceipt receipt;
    receipt.alg = std::string(RECEIPT_ALGORITHM);
    receipt.content = std::move(content);
    receipt.signatures.push_back(records::SignatureEntry{std::move(signed_message.algorithm), std::string(key_id),
                                                         std::move(signed_message.public_key),
                                                         std::move(signed_message.signature), std::nullopt,
                                                         std::nullopt});
    return receipt;
}

}  // namespace ozra::protocol
