// The taxonomy functions of the module, and the reading of a caller's taxonomy.
#include <string_view>

#include "entries.hpp"
#include "platform/bytes.hpp"
#include "platform/utf8.hpp"
#include "result.hpp"
#include "taxonomy_argument.hpp"

namespace ozra::py {

// With no source the argument holds nothing, so get() falls back to the built-in taxonomy; given
// bytes must pass the UTF-8 check first, so parse_taxonomy only ever sees valid text.
Outcome<TaxonomyArgument> taxonomy_argument(std::optional<Bytes> source, Exc cls) {
    if (!source) return TaxonomyArgument();
    const std::string_view text = platform::as_text(*source);
    if (auto bad = platform::utf8_error_text(text)) return fail(cls, "taxonomy_src UTF-8: " + *bad);
    auto classes = classify::parse_taxonomy(text);
    if (!classes) return fail(cls, "parse taxonomy: " + classes.error().message());
    return TaxonomyArgument(classify::taxonomy_with_hash(std::move(*classes)));
}

Outcome<Ref> taxonomy_hash_entry(const Args& args) {
    auto taxonomy = taxonomy_argument(args.opt_bytes(0), Exc::OzraError);
    if (!taxonomy) return std::unexpected(std::move(taxonomy.error()));
    // When argument 0 is None this is the built-in taxonomy's hash; a source that fails to load
    // raises OzraError.
    return to_str(taxonomy->get().hash());
}

}  // namespace ozra::py
