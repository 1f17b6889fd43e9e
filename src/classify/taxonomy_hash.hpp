#pragma once
// The taxonomy hash that a receipt's classification record names: BLAKE3 of the RFC 8785
// bytes of a projection of the validated class list. Comments, white space, key order and
// what normalisation removes never change it; class order, row order, members and their
// order and duplicates do.
//
// `Taxonomy` pairs a validated list with its hash; `builtin_taxonomy` is the document
// compiled into the module, loaded and hashed once per process.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "classify/classifier.hpp"
#include "classify/taxonomy.hpp"
#include "json/value.hpp"

namespace ozra::classify {

class Taxonomy final : public ClassificationRederiver {
public:
    Taxonomy(std::vector<TaxonomyClass> classes, std::string hash)
        : classes_(std::move(classes)), hash_(std::move(hash)) {}

    std::span<const TaxonomyClass> classes() const { return classes_; }
    const std::string& hash() const { return hash_; }

    Classification classify(const records::SignedObservedFacts& facts) const {
        return taxonomy_classify(facts, classes_);
    }

    std::optional<Classification> rederive(std::string_view taxonomy_hash,
                                           const records::SignedObservedFacts& facts) const override;

private:
    std::vector<TaxonomyClass> classes_;
    std::string hash_;
};

// {"version":1,"classes":[{"id":...,"coarse_verb":...,"effect":...,"predicates":[...]}]}
json::Value taxonomy_projection(std::span<const TaxonomyClass> classes);

// 64 lower-case hexadecimal digits.
std::string compute_taxonomy_hash(std::span<const TaxonomyClass> classes);

Taxonomy taxonomy_with_hash(std::vector<TaxonomyClass> classes);

// The text of data/taxonomy.toml as built into the module.
std::string_view builtin_taxonomy_text();

// The built-in taxonomy, built on first use (thread-safe) and shared read-only afterwards.
const Taxonomy& builtin_taxonomy();

}  // namespace ozra::classify
