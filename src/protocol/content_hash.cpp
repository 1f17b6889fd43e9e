/*
 * Computes the digests of an action content. append_content_bytes_without writes the canonical
 * content bytes minus chosen members, and the action hash and anchored hash are BLAKE3 of those
 * bytes. The link hash and spec hash instead hash framed fields or a rebuilt object under
 * CHAIN_LINK_DOMAIN. advance_chain_state takes the link hash of a prior content to set the next
 * content's chain members, so the prior's stored action_hash is what the successor ends up bound
 * to.
 */
#include "protocol/content_hash.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "crypto/blake3_digest.hpp"
#include "json/canonical.hpp"
#include "json/canonical_record.hpp"
#include "platform/panic.hpp"
#include "protocol/domain_tags.hpp"
#include "protocol/hash_region.hpp"

namespace ozra::protocol {
namespace {

void append_content_bytes_without(std::string& out, const records::ActionContent& content,
                                  std::initializer_list<std::string_view> drop) {
    // Straight from the record in the common case; through its value otherwise (same bytes).
    // Sized from the excluded-key list, so a longer list can never write past the end.
    constexpr std::size_t kMaxDrop = 2;
    // The buffer holds the caller's drops followed by every hash-region key; n counts only the
    // filled slots, so the span passed on excludes the unused tail.
    std::array<std::string_view, kMaxDrop + std::size(json::kHashRegionExcludedKeys)> omit{};
    if (drop.size() > kMaxDrop) panic("content hash drops at most two members");
    std::size_t n = 0;
    for (std::string_view key : drop) omit[n++] = key;
    for (std::string_view key : json::kHashRegionExcludedKeys) omit[n++] = key;
    if (json::append_canonical(out, content, std::span(omit.data(), n))) return;

    // When the direct write reports failure, the content is rebuilt as a JSON value and only the
    // caller's keys are erased before hash_region_bytes writes it.
    json::Value value = records::action_content_to_value(content);
    if (value.is_object()) {
        for (std::string_view key : drop) value.as_object().erase(key);
    }
    out.append(hash_region_bytes(value));
}

std::string content_bytes_without(const records::ActionContent& content, std::initializer_list<std::string_view> drop) {
    std::string out;
    out.reserve(8192);  // a content with every member, written without regrowing
    append_content_bytes_without(out, content, drop);
    return out;
}

json::Value text_or_null(const std::optional<std::string>& text) {
    // An absent optional becomes JSON null instead of being left out, so the spec object has the
    // same keys whether or not a value is present.
    return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

std::string canonical_content_bytes(const records::ActionContent& content) {
    return content_bytes_without(content, {"action_hash"});
}

void append_canonical_content_bytes(std::string& out, const records::ActionContent& content) {
    append_content_bytes_without(out, content, {"action_hash"});
}

std::string content_hash_hex(const records::ActionContent& content) {
    return crypto::blake3_hex(canonical_content_bytes(content));
}

std::string anchored_content_hash(const records::ActionContent& content) {
    return crypto::blake3_hex(content_bytes_without(content, {"action_hash", "time_anchor"}));
}

std::string receipt_link_hash(const records::ActionContent& content) {
    std::array<std::uint8_t, 8> seq{};
    // The sequence number becomes eight bytes, least significant first: seq 258 gives 02 01 00 00
    // 00 00 00 00.
    std::uint64_t n = content.seq.value_or(0);
    for (auto& b : seq) {
        b = static_cast<std::uint8_t>(n & 0xff);
        n >>= 8;
    }
    crypto::Blake3 hasher;
    // Each field is framed by its length, so shifting bytes between session id and action hash
    // changes the digest; an absent session id still frames as an empty string.
    hasher.update(CHAIN_LINK_DOMAIN)
        .update_framed(content.session_id ? std::string_view(*content.session_id) : std::string_view())
        .update_framed(std::span<const std::uint8_t>(seq))
        .update_framed(std::string_view(content.action_hash));
    return crypto::to_hex(hasher.finalize());
}

void advance_chain_state(records::ActionContent& content, std::string_view session_id,
                         const records::ActionContent* prior) {
    content.session_id = std::string(session_id);
    // Without a prior the content starts a new chain at seq 0, and any previous link it held is
    // cleared.
    if (prior == nullptr) {
        content.seq = 0;
        content.prev_receipt_hash.reset();
        return;
    }
    const std::uint64_t prior_seq = prior->seq.value_or(0);
    // A prior at the largest value would wrap to 0 on the increment below, so it panics instead.
    if (prior_seq == std::numeric_limits<std::uint64_t>::max()) panic("chain sequence number overflows");
    // The link reflects whatever action_hash the prior holds at this call; it is computed before
    // seq is written.
    std::string link = receipt_link_hash(*prior);
    content.seq = prior_seq + 1;
    content.prev_receipt_hash = std::move(link);
}

std::string action_spec_hash(const records::ActionContent& content) {
    const records::ActionDetail& a = content.action;
    json::Object spec;
    spec.insert("verb", verb_to_value(a.verb));
    spec.insert("domain", text_or_null(a.domain));
    spec.insert("action", text_or_null(a.action));
    spec.insert("tool_name", a.tool_name);
    spec.insert("target_host", text_or_null(a.target_host));
    spec.insert("workflow", a.workflow);
    spec.insert("account", a.account);
    spec.insert("fields", a.fields);
    // The spec's bytes go through hash_region_bytes and are then hashed under CHAIN_LINK_DOMAIN,
    // the same tag the link hash starts with.
    const std::string bytes = hash_region_bytes(json::Value(std::move(spec)));
    return crypto::to_hex(crypto::Blake3().update(CHAIN_LINK_DOMAIN).update(bytes).finalize());
}

json::Value verb_to_value(records::Verb verb) { return json::to_value(verb); }

}  // namespace ozra::protocol
