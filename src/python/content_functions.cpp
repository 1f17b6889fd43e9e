// Canonical bytes and digests of one action content given as JSON bytes.
#include <expected>
#include <span>
#include <string>

#include "entries.hpp"
#include "json/record.hpp"
#include "json_argument.hpp"
#include "platform/lent_buffer.hpp"
#include "protocol/content_hash.hpp"
#include "records/action_content.hpp"
#include "result.hpp"

namespace ozra::py {
namespace {

// Room beyond the input's length: an agent identity filled in, numbers written out.
constexpr std::size_t kCanonicalSlack = 4096;

Outcome<records::ActionContent> read_content(const Args& args) {
    return parsed(json::read_bytes<records::ActionContent>(args.bytes(0)), "ActionContent");
}

}  // namespace

Outcome<Ref> action_canonical_bytes_entry(const Args& args) {
    auto content = read_content(args);
    if (!content) return std::unexpected(content.error());
    // The canonical bytes are about as long as the text they were read from: one buffer
    // of that size, never regrown for a long content.
    platform::LentString bytes(platform::BufferSlot::CanonicalText);
    bytes.text().reserve(args.bytes(0).size() + kCanonicalSlack);
    protocol::append_canonical_content_bytes(bytes.text(), *content);
    return to_bytes(std::string_view(bytes.text()));
}

Outcome<Ref> action_content_hash_entry(const Args& args) {
    auto content = read_content(args);
    if (!content) return std::unexpected(content.error());
    return to_str(protocol::content_hash_hex(*content));
}

Outcome<Ref> link_hash_entry(const Args& args) {
    auto content = read_content(args);
    if (!content) return std::unexpected(content.error());
    return to_str(protocol::receipt_link_hash(*content));
}

}  // namespace ozra::py
