// JSON canonicalization functions of the module.
#include "entries.hpp"
#include "json/canonical.hpp"
#include "json/canonical_text.hpp"
#include "json/record.hpp"
#include "json_argument.hpp"
#include "platform/lent_buffer.hpp"
#include "result.hpp"

namespace ozra::py {

Outcome<Ref> raw_canonical_jcs_entry(const Args& args) {
    const std::string_view text = args.str(0);
    // Most texts canonicalize in one pass; the rest (and every malformed text, for its
    // exact message) go through the reader and the value.
    {
        platform::LentString canonical(platform::BufferSlot::CanonicalText);
        if (json::canonical_from_text(text, canonical.text())) return to_bytes(std::string_view(canonical.text()));
    }
    auto value = parsed(json::parse_text(text), "JSON value");
    if (!value) return std::unexpected(std::move(value.error()));
    auto bytes = json::raw_canonical_bytes(*value);
    if (!bytes) return fail(Exc::OzraCanonicalizeError, "value is not RFC 8785 canonicalizable: " + bytes.error().message);
    return to_bytes(std::string_view(*bytes));
}

}  // namespace ozra::py
