#include "protocol/signature_check.hpp"

namespace ozra::protocol {
namespace {

// The one entry with `role`; a second one is refused as soon as it is met.
std::expected<const records::SignatureEntry*, std::string> single_entry(
    const std::vector<records::SignatureEntry>& entries, std::string_view role) {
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
    tagged.reserve(domain.size() + message.size());
    tagged.append(domain).append(reinterpret_cast<const char*>(message.data()), message.size());
    return verify_ed25519_b64(entry.algorithm, entry.public_key, entry.signature,
                              std::span(reinterpret_cast<const std::uint8_t*>(tagged.data()), tagged.size()));
}

std::expected<const records::SignatureEntry*, std::string> single_approver_entry(
    const std::vector<records::SignatureEntry>& entries) {
    return single_entry(entries, "approver");
}

std::expected<const records::SignatureEntry*, std::string> single_operator_entry(
    const std::vector<records::SignatureEntry>& entries) {
    auto found = single_entry(entries, "operator");
    if (found && *found == nullptr) return std::unexpected(std::string("no `operator` signature entry"));
    return found;
}

}  // namespace ozra::protocol
