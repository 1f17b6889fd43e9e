// Validation of a taxonomy document: the first fault, in document order, refuses it whole.
#include <optional>
#include <unordered_set>
#include <utility>

#include "classify/taxonomy.hpp"
#include "classify/taxonomy_document.hpp"
#include "platform/ascii_case.hpp"
#include "platform/white_space.hpp"

namespace ozra::classify {

namespace {

using Kind = TaxonomyError::Kind;

// Fills only the kind and class id; the other error fields keep their defaults.
std::unexpected<TaxonomyError> refuse(Kind kind, std::string class_id) {
    TaxonomyError e;
    e.kind = kind;
    e.class_id = std::move(class_id);
    return std::unexpected(std::move(e));
}

std::unexpected<TaxonomyError> malformed(const std::string& class_id, PredicateKind predicate, std::string detail) {
    TaxonomyError e;
    e.kind = Kind::MalformedPredicate;
    e.class_id = class_id;
    e.predicate = predicate;
    e.detail = std::move(detail);
    return std::unexpected(std::move(e));
}

// Trimmed of White_Space and ASCII-lower-cased; order, duplicates and empty members stay.
std::vector<std::string> normalised(std::vector<std::string> members) {
    // Example: " Example.COM " becomes "example.com".
    for (std::string& m : members) m = platform::ascii_lower(platform::trim_unicode_white_space(m));
    return members;
}

PathGlob path_glob(std::vector<std::string> globs) {
    PathGlob p{std::move(globs), {}};
    p.parts.reserve(p.globs.size());
    // parts[i] belongs to globs[i]; the glob texts themselves are kept as written.
    for (const std::string& g : p.globs) p.parts.push_back(glob_parts(g));
    return p;
}

std::optional<records::HttpMethod> method_named(std::string_view written) {
    // Trimmed and upper-cased before the wire-name lookup, so " patch " is read as PATCH.
    const std::string name = platform::ascii_upper(platform::trim_unicode_white_space(written));
    auto method = json::from_wire_name<records::HttpMethod>(name);
    if (!method) return std::nullopt;
    return *method;
}

std::optional<FactFlagName> flag_named(std::string_view name) {
    // Exact and case-sensitive, untrimmed: "Is_Secret" or " is_secret" is an unknown flag.
    for (std::size_t i = 0; i < std::size(kFactFlagNames); ++i)
        if (kFactFlagNames[i] == name) return static_cast<FactFlagName>(i);
    return std::nullopt;
}

// One Validator serves the whole document, so residual spans classes, not just one class.
struct Validator {
    std::optional<std::string> residual;  // the class of the always row accepted so far

    std::expected<TaxonomyPredicate, TaxonomyError> predicate(const std::string& class_id, PredicateRow row) {
        // Each kind reads only its own fields and ignores the others, so a host_set row that also
        // lists tokens is accepted and the tokens dropped. Only always checks that nothing else is
        // set.
        switch (row.kind) {
            case PredicateKind::HostSet:
                // One of the two lists is enough; only both empty is refused.
                if (row.hosts.empty() && row.host_suffixes.empty())
                    return malformed(class_id, row.kind, "host_set names no hosts and no host_suffixes");
                return HostSet{normalised(std::move(row.hosts)), normalised(std::move(row.host_suffixes))};
            case PredicateKind::PathGlob:
                if (row.path_globs.empty()) return malformed(class_id, row.kind, "path_glob names no globs");
                return path_glob(std::move(row.path_globs));
            case PredicateKind::MethodSet: {
                if (row.methods.empty()) return malformed(class_id, row.kind, "method_set names no methods");
                MethodSet set;
                for (const std::string& written : row.methods) {
                    auto method = method_named(written);
                    // The first unknown method refuses the row; duplicates are kept and so enter
                    // the hash.
                    if (!method) return malformed(class_id, row.kind, "unknown HTTP method `" + written + "`");
                    set.methods.push_back(*method);
                }
                return set;
            }
            case PredicateKind::ArgvToken:
                if (row.tokens.empty()) return malformed(class_id, row.kind, "argv_token names no tokens");
                return ArgvToken{normalised(std::move(row.tokens))};
            case PredicateKind::RowThreshold:
                if (!row.threshold) return malformed(class_id, row.kind, "row_threshold names no threshold");
                // Zero is refused so that the RowThreshold invariant of at least 1 holds.
                if (*row.threshold == 0) return malformed(class_id, row.kind, "row_threshold must be > 0");
                return RowThreshold{*row.threshold};
            case PredicateKind::FactFlag: {
                if (!row.flag) return malformed(class_id, row.kind, "fact_flag names no flag");
                auto flag = flag_named(*row.flag);
                // An unknown flag name is its own error kind, not MalformedPredicate.
                if (!flag) {
                    TaxonomyError e;
                    e.kind = Kind::UnknownFlag;
                    e.class_id = class_id;
                    e.flag = *row.flag;
                    return std::unexpected(std::move(e));
                }
                return FactFlag{*flag};
            }
            case PredicateKind::Always: {
                if (!row.hosts.empty() || !row.host_suffixes.empty() || !row.path_globs.empty() ||
                    !row.methods.empty() || !row.tokens.empty() || row.threshold || row.flag)
                    return malformed(class_id, row.kind, "always carries parameters");
                // A second always anywhere, in the same class or another, is refused, naming the
                // class of the first and of the second.
                if (residual) {
                    TaxonomyError e;
                    e.kind = Kind::ExtraResidual;
                    e.class_id = *residual;
                    e.second_id = class_id;
                    return std::unexpected(std::move(e));
                }
                residual = class_id;
                return Always{};
            }
        }
        // Reached only for a kind value outside the enumerators.
        return malformed(class_id, row.kind, "unknown predicate kind");
    }
};

bool is_residual(const TaxonomyClass& c) {
    // Together with the single-always rule, the only always the loader accepts is the sole
    // predicate of a last class named unresolved. One placed earlier would meet ExtraResidual at
    // the last class or NotTotal.
    return c.id == kResidualClass && c.predicates.size() == 1 && std::holds_alternative<Always>(c.predicates.front());
}

}  // namespace

std::expected<std::vector<TaxonomyClass>, TaxonomyError> parse_taxonomy(std::string_view text) {
    // A TOML error is kept as the reader rendered it, in toml_text.
    auto document = toml::load<TaxonomyDocument>(text);
    if (!document) {
        TaxonomyError e;
        e.kind = Kind::Parse;
        e.toml_text = std::move(document.error());
        return std::unexpected(std::move(e));
    }
    // Any extend row refuses the document, whatever class it names.
    if (!document->extend.empty()) return refuse(Kind::ExtendUnknownClass, document->extend.front().class_id);

    std::vector<TaxonomyClass> classes;
    classes.reserve(document->classes.size());
    Validator validator;
    std::unordered_set<std::string> ids;
    for (ClassRow& row : document->classes) {
        // Ids are compared as written, untrimmed and case-sensitive, and the duplicate check comes
        // before the class's predicates are looked at.
        if (!ids.insert(row.id).second) return refuse(Kind::DuplicateClass, row.id);
        if (row.predicate.empty()) return refuse(Kind::NoPredicates, row.id);
        TaxonomyClass validated{row.id, row.coarse_verb, row.effect, {}};
        validated.predicates.reserve(row.predicate.size());
        for (PredicateRow& p : row.predicate) {
            auto predicate = validator.predicate(row.id, std::move(p));
            // The first faulty predicate ends validation; nothing validated so far is returned.
            if (!predicate) return std::unexpected(std::move(predicate.error()));
            validated.predicates.push_back(std::move(*predicate));
        }
        classes.push_back(std::move(validated));
    }
    if (classes.empty() || !is_residual(classes.back()))
        return refuse(Kind::NotTotal, classes.empty() ? std::string() : classes.back().id);
    return classes;
}

}  // namespace ozra::classify
