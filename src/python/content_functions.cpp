// Canonical bytes and digests of one action content given as JSON bytes.
#include <expected>
#include <span>
#include <string>

#include "entries.hpp"
#include "json/record.hpp"
#include "json_argument.hpp"
#include "protocol/content_hash.hpp"
#include "records/action_content.hpp"
#include "result.hpp"

namespace ozra::py {
namespace {

Outcome<records::ActionContent> read_content(const Args& args) {
    return parsed(json::read_bytes<records::ActionContent>(args.bytes(0)), "ActionContent");
}

}  // namespace

Outcome<Ref> action_canonical_bytes_entry(const Args& args) {
    auto content = read_content(args);
    if (!content) return std::unexpected(content.error());
    return to_bytes(protocol::canonical_content_bytes(*content));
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
