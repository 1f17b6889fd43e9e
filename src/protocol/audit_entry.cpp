#include "protocol/audit_entry.hpp"

#include <utility>

#include "crypto/blake3_digest.hpp"
#include "json/canonical.hpp"
#include "json/canonical_record.hpp"
#include "platform/panic.hpp"
#include "protocol/domain_tags.hpp"

namespace ozra::protocol {
namespace {

constexpr std::string_view kWrapperKey = "audit_entry";
constexpr std::string_view kOwnHash[] = {"entry_hash"};

// The wrapper has one member, so its canonical form is the entry's canonical bytes
// between a fixed head and a closing brace.
void append_hashed_object(std::string& out, const AuditEntry& entry) {
    out += "{\"audit_entry\":";
    if (!json::append_canonical(out, entry, kOwnHash)) {
        // Only a non-finite number or a repeated key stop the direct path; an entry has
        // neither, but the value path gives the same bytes in any case.
        json::Value value = json::to_value(entry);
        if (!value.is_object()) panic("AuditEntry serializes to JSON");
        value.as_object().erase(kOwnHash[0]);
        auto bytes = json::raw_canonical_bytes(value);
        if (!bytes) panic("plat value canonicalizes");
        out += *bytes;
    }
    out += '}';
}

}  // namespace

std::string audit_entry_hash(const AuditEntry& entry) {
    std::string message(AUDIT_ENTRY_DOMAIN);
    message.reserve(512);
    append_hashed_object(message, entry);
    return crypto::blake3_hex(message);
}

std::expected<void, AuditLinkBreak> verify_audit_link(const AuditEntry& entry, std::uint64_t expected_seq,
                                                      std::string_view expected_prev_hash) {
    const auto broken = [&](std::string detail) {
        return std::unexpected(AuditLinkBreak{expected_seq, std::move(detail)});
    };
    if (entry.seq != expected_seq)
        return broken("expected seq " + std::to_string(expected_seq) + ", found " + std::to_string(entry.seq));
    if (entry.prev_hash != expected_prev_hash)
        return broken("prev_hash mismatch: expected " + std::string(expected_prev_hash) + ", found " + entry.prev_hash);
    std::string recomputed = audit_entry_hash(entry);
    if (recomputed != entry.entry_hash)
        return broken("entry_hash mismatch: stored " + entry.entry_hash + ", recomputed " + recomputed);
    return {};
}

}  // namespace ozra::protocol
