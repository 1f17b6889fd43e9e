#pragma once
// The `taxonomy_src` argument of the classification functions: None selects the built-in
// taxonomy; bytes are decoded as strict UTF-8 and loaded. A failure raises `cls` with
// "taxonomy_src UTF-8: " or "parse taxonomy: " before the inner message.
#include <optional>

#include "args.hpp"
#include "classify/taxonomy_hash.hpp"
#include "failure.hpp"

namespace ozra::py {

class TaxonomyArgument {
public:
    TaxonomyArgument() = default;
    explicit TaxonomyArgument(classify::Taxonomy own) : own_(std::move(own)) {}

    const classify::Taxonomy& get() const { return own_ ? *own_ : classify::builtin_taxonomy(); }

private:
    std::optional<classify::Taxonomy> own_;
};

Outcome<TaxonomyArgument> taxonomy_argument(std::optional<Bytes> source, Exc cls);

}  // namespace ozra::py
