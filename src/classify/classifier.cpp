/*
 * Sorts observed facts into a taxonomy class and derives egress and observability from those
 * facts. taxonomy_classify walks the classes in order and takes the first class that has any
 * matching predicate. Each predicate is a variant dispatched through Matcher, which reads only the
 * facts. Egress depends on the chosen class's effect, while observability depends on the facts
 * alone.
 */
#include "classify/classifier.hpp"

#include <algorithm>

#include "classify/glob.hpp"
#include "platform/panic.hpp"

namespace ozra::classify {

namespace {

using records::SignedObservedFacts;

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A suffix is not bound to a label boundary. One that begins with "." also matches the
// bare domain after the dot; an empty suffix matches every host.
bool host_matches_suffix(std::string_view host, std::string_view suffix) {
    // For example, suffix ".example.com" matches both "example.com" and "api.example.com". Suffix
    // "ample.com" also matches "example.com", because the match is not tied to a dot.
    if (!suffix.empty() && suffix.front() == '.' && host == suffix.substr(1)) return true;
    if (host == suffix) return true;
    return host.ends_with(suffix);
}

// A row built by hand rather than loaded has no parts: they are worked out here then.
bool any_glob(const PathGlob& p, std::string_view text) {
    for (std::size_t i = 0; i < p.globs.size(); ++i) {
        // Parts are used per index, so a row whose parts are shorter than its globs falls back to
        // the two-argument glob_match for the rest.
        const bool hit = i < p.parts.size() ? glob_match(p.globs[i], p.parts[i], text) : glob_match(p.globs[i], text);
        if (hit) return true;
    }
    return false;
}

bool flag_set(FactFlagName flag, const SignedObservedFacts& f) {
    switch (flag) {
        case FactFlagName::HasHost: return f.host.has_value();
        case FactFlagName::IsSecret: return f.is_secret;
        case FactFlagName::IsPayment: return f.is_payment;
        case FactFlagName::IsModelCall: return f.is_model_call;
        case FactFlagName::IsLocalCompute: return f.is_local_compute;
        case FactFlagName::EffectDestructive: return f.effect_destructive;
        case FactFlagName::IsIdentityChange: return f.is_identity_change;
    }
    // Reached only for a flag value outside the listed cases.
    return false;
}

struct Matcher {
    const SignedObservedFacts& f;

    bool operator()(const HostSet& p) const {
        // Without a host, no HostSet matches, even one with an empty suffix.
        if (!f.host) return false;
        if (contains(p.hosts, *f.host)) return true;
        return std::any_of(p.host_suffixes.begin(), p.host_suffixes.end(),
                           [&](const std::string& s) { return host_matches_suffix(*f.host, s); });
    }
    bool operator()(const PathGlob& p) const {
        // Either the stated path or the resolved realpath is enough for a match.
        return (f.path && any_glob(p, *f.path)) || (f.realpath && any_glob(p, *f.realpath));
    }
    bool operator()(const MethodSet& p) const {
        return f.method && std::find(p.methods.begin(), p.methods.end(), *f.method) != p.methods.end();
    }
    bool operator()(const ArgvToken& p) const {
        return std::any_of(f.argv_tokens.begin(), f.argv_tokens.end(),
                           [&](const std::string& t) { return contains(p.tokens, t); });
    }
    // The threshold is inclusive: an estimate of 100 meets a threshold of 100. An absent estimate
    // never matches.
    bool operator()(const RowThreshold& p) const { return f.row_count_estimate && *f.row_count_estimate >= p.threshold; }
    bool operator()(const FactFlag& p) const { return flag_set(p.flag, f); }
    bool operator()(const Always&) const { return true; }
};

records::Egress egress_of(const SignedObservedFacts& f, records::Effect effect) {
    using records::Effect;
    // Any host means the boundary is crossed, whatever the effect. Otherwise Observe, Mutate or
    // Destroy with no method is Local, and every other case is unknown.
    if (f.host) return records::Egress::CrossesTrustBoundary;
    if ((effect == Effect::Observe || effect == Effect::Mutate || effect == Effect::Destroy) && !f.method)
        return records::Egress::Local;
    return records::Egress::CrossesUnknown;
}

records::Observability observability_of(const SignedObservedFacts& f) {
    // Tiers are checked from richest to poorest and the first hit wins. A stated path counts as
    // Wire, but a realpath alone only counts as Args.
    if (f.host || f.path || f.method) return records::Observability::Wire;
    if (f.is_payment || f.is_secret || f.is_identity_change || f.is_model_call || f.effect_destructive ||
        f.has_file_body || f.realpath || f.row_count_estimate)
        return records::Observability::Args;
    if (!f.argv_tokens.empty() || f.mcp_server) return records::Observability::Symbol;
    return records::Observability::Blind;
}

}  // namespace

bool predicate_matches(const TaxonomyPredicate& predicate, const SignedObservedFacts& facts) {
    return std::visit(Matcher{facts}, predicate);
}

Classification taxonomy_classify(const SignedObservedFacts& facts, std::span<const TaxonomyClass> classes) {
    // A class with no predicates can never match, and the order of classes decides ties between
    // several matching classes.
    for (const TaxonomyClass& c : classes) {
        const bool hit = std::any_of(c.predicates.begin(), c.predicates.end(),
                                     [&](const TaxonomyPredicate& p) { return predicate_matches(p, facts); });
        if (hit) return Classification{c.id, c.coarse_verb, c.effect, egress_of(facts, c.effect), observability_of(facts)};
    }
    panic("a validated taxonomy always has the unresolved residual last");
}

}  // namespace ozra::classify
