/*
 * Verifies a receipt's signature entries over a domain tag followed by the message, and picks the
 * single entry of a role from a signature list. CheckedSignatures remembers signatures already
 * verified, keyed by signature text, so that the cached overload of verify_signature_entry can
 * skip repeating a check for the same entry over the same bytes.
 */
#include "protocol/signature_check.hpp"

#include <utility>

namespace ozra::protocol {
namespace {

// The one entry with `role`; a second one is refused as soon as it is met.
std::expected<const records::SignatureEntry*, std::string> single_entry(
    const std::vector<records::SignatureEntry>& entries, std::string_view role) {
    // Stays null when no entry has the role. The loop goes on past the first match only to catch a
    // second one.
    const records::SignatureEntry* found = nullptr;
    for (const records::SignatureEntry& entry : entries) {
        if (entry.key_id != role) continue;
        if (found != nullptr) {
            return std::unexpected("more than one `" + std::string(role) + "` signature entry");
        }
        found = &entry;
    }
    return found;
}

}  // namespace

std::expected<void, SignError> verify_signature_entry(const records::SignatureEntry& entry, std::string_view domain,
                                                      std::span<const std::uint8_t> message) {
    std::string tagged;
    // The bytes are the domain and then the message with nothing between. Domain "d" and message
    // "m" give "dm".
    tagged.reserve(domain.size() + message.size());
    tagged.append(domain).append(platform::as_text(message));
    return verify_ed25519_b64(entry.algorithm, entry.public_key, entry.signature, platform::as_bytes(tagged));
}

void CheckedSignatures::add(std::string_view public_key, std::string_view signature, std::string tagged_message) {
    // A later add with the same signature text replaces the earlier key and message.
    by_signature_.insert_or_assign(std::string(signature), Checked{std::string(public_key), std::move(tagged_message)});
}

bool CheckedSignatures::contains(const records::SignatureEntry& entry, std::string_view domain,
                                 std::string_view message) const {
    const auto found = by_signature_.find(entry.signature);
    if (found == by_signature_.end() || entry.algorithm != "Ed25519") return false;
    const Checked& checked = found->second;
    const std::string_view tagged = checked.tagged_message;
    // Comparing the size first, then prefix and tail, checks the stored bytes against domain plus
    // message without building the joined string.
    return checked.public_key == entry.public_key && tagged.size() == domain.size() + message.size() &&
           tagged.starts_with(domain) && tagged.substr(domain.size()) == message;
}

std::expected<void, SignError> verify_signature_entry(const records::SignatureEntry& entry, std::string_view domain,
                                                      std::string_view message, const CheckedSignatures* checked) {
    // A miss is verified in full; nothing is added to `checked` here, that takes an explicit add.
    if (checked != nullptr && checked->contains(entry, domain, message)) return {};
    return verify_signature_entry(entry, domain, message);
}

std::expected<const records::SignatureEntry*, std::string> single_approver_entry(
    const std::vector<records::SignatureEntry>& entries) {
    return single_entry(entries, "approver");
}

std::expected<const records::SignatureEntry*, std::string> single_operator_entry(
    const std::vector<records::SignatureEntry>& entries) {
    auto found = single_entry(entries, "operator");
    // Unlike the approver lookup, an absent operator entry is an error here, not a null result.
    if (found && *found == nullptr) return std::unexpected(std::string("no `operator` signature entry"));
    return found;
}

std::vector<std::string> approver_keys(const records::ActionReceipt& receipt) {
    std::vector<std::string> keys;
    // Receipts of any other kind yield an empty list even when they carry approver entries.
    if (records::receipt_kind(receipt.content) != records::ReceiptKind::Action) return keys;
    for (const records::SignatureEntry& entry : receipt.signatures)
        if (entry.key_id == "approver") keys.push_back(entry.public_key);
    return keys;
}

}  // namespace ozra::protocol
