/*
 * Hashes a validated class list and provides the built-in taxonomy. taxonomy_projection maps each
 * class to JSON, and each predicate row to its kind plus only that kind's parameters.
 * compute_taxonomy_hash canonicalizes the projection and hashes it with BLAKE3 into hex.
 * taxonomy_with_hash pairs a list with its hash, and Taxonomy::rederive classifies only under that
 * exact hash.
 */
#include "classify/taxonomy_hash.hpp"

#include "crypto/blake3_digest.hpp"
#include "json/canonical.hpp"
#include "platform/embedded_data.hpp"
#include "platform/panic.hpp"

namespace ozra::classify {

namespace {

// Order and duplicates are kept, so both change the hash.
json::Value strings(const std::vector<std::string>& list) {
    json::Value::Array out;
    out.reserve(list.size());
    for (const std::string& s : list) out.emplace_back(s);
    return json::Value(std::move(out));
}

struct Projector {
    json::Object& out;

    // Both lists are written even when one is empty.
    void operator()(const HostSet& p) const {
        out.insert("hosts", strings(p.hosts));
        out.insert("host_suffixes", strings(p.host_suffixes));
    }
    // The parts are derived from the globs, so only the glob texts enter the hash.
    void operator()(const PathGlob& p) const { out.insert("globs", strings(p.globs)); }
    void operator()(const MethodSet& p) const {
        json::Value::Array methods;
        for (records::HttpMethod m : p.methods) methods.emplace_back(json::wire_name(m));
        out.insert("methods", json::Value(std::move(methods)));
    }
    void operator()(const ArgvToken& p) const { out.insert("tokens", strings(p.tokens)); }
    void operator()(const RowThreshold& p) const { out.insert("threshold", json::Value(p.threshold)); }
    void operator()(const FactFlag& p) const {
        // Indexes kFactFlagNames by the enum value, which depends on the array listing names in
        // FactFlagName order.
        out.insert("flag", json::Value(kFactFlagNames[static_cast<std::size_t>(p.flag)]));
    }
    // An always row projects to its kind alone.
    void operator()(const Always&) const {}
};

}  // namespace

std::optional<Classification> Taxonomy::rederive(std::string_view taxonomy_hash,
                                                 const records::SignedObservedFacts& facts) const {
    // Compared exactly, so a hash differing only in letter case is not recognised.
    if (taxonomy_hash != hash_) return std::nullopt;
    return taxonomy_classify(facts, classes_);
}

json::Value taxonomy_projection(std::span<const TaxonomyClass> classes) {
    json::Value::Array projected;
    projected.reserve(classes.size());
    for (const TaxonomyClass& c : classes) {
        json::Value::Array predicates;
        predicates.reserve(c.predicates.size());
        for (const TaxonomyPredicate& p : c.predicates) {
            json::Object row;
            // The variant index stands for the kind because TaxonomyPredicate lists its
            // alternatives in PredicateKind order; reordering either would mislabel rows.
            row.insert("kind", json::Value(json::wire_name(static_cast<PredicateKind>(p.index()))));
            std::visit(Projector{row}, p);
            predicates.emplace_back(std::move(row));
        }
        json::Object cls;
        cls.insert("id", json::Value(c.id));
        cls.insert("coarse_verb", json::Value(json::wire_name(c.coarse_verb)));
        cls.insert("effect", json::Value(json::wire_name(c.effect)));
        cls.insert("predicates", json::Value(std::move(predicates)));
        projected.emplace_back(std::move(cls));
    }
    json::Object top;
    // Part of the hashed bytes: changing the version changes every taxonomy hash.
    top.insert("version", json::Value(1));
    top.insert("classes", json::Value(std::move(projected)));
    return json::Value(std::move(top));
}

std::string compute_taxonomy_hash(std::span<const TaxonomyClass> classes) {
    auto bytes = json::canonical_bytes_excluding(taxonomy_projection(classes), json::kHashRegionExcludedKeys);
    // The projection holds strings, arrays, objects and integers only.
    if (!bytes) panic("the taxonomy projection always canonicalizes");
    return crypto::to_hex(crypto::blake3(*bytes));
}

Taxonomy taxonomy_with_hash(std::vector<TaxonomyClass> classes) {
    std::string hash = compute_taxonomy_hash(classes);
    return Taxonomy(std::move(classes), std::move(hash));
}

std::string_view builtin_taxonomy_text() {
    auto text = platform::embedded_file("taxonomy.toml");
    if (!text) panic("the embedded taxonomy is validated at build time and always parses");
    return *text;
}

const Taxonomy& builtin_taxonomy() {
    // A function-local static, initialised once and thread-safe under C++11; a parse failure
    // panics on first use instead of returning.
    static const Taxonomy taxonomy = [] {
        auto classes = parse_taxonomy(builtin_taxonomy_text());
        if (!classes) panic("the embedded taxonomy is validated at build time and always parses");
        return taxonomy_with_hash(std::move(*classes));
    }();
    return taxonomy;
}

}  // namespace ozra::classify
