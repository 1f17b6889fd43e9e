/*
 * Re-classifies a receipt's observed facts under the taxonomy its hash names and checks the signed
 * values against the result. The checks run in the order resource class, effect, egress, then
 * coarse verb. The first difference returns ClassificationMismatch with a sentence quoting both
 * values, and a hash the rederiver does not hold returns TaxonomyUnavailable.
 */
#include "classify/rederivation.hpp"

#include "json/enumeration.hpp"

namespace ozra::classify {

namespace {

RederivationOutcome mismatch(std::string detail) {
    return RederivationOutcome{RederivationOutcome::Kind::ClassificationMismatch, std::move(detail)};
}

// Renders an enum by its JSON display name for the mismatch sentences.
template <class E>
std::string camel(E value) {
    return std::string(json::display_name(value));
}

}  // namespace

RederivationOutcome rederive_signed_classification(const records::Ert& ert, records::Verb signed_verb,
                                                   const ClassificationRederiver& taxonomy) {
    auto derived = taxonomy.rederive(ert.taxonomy_hash, ert.observed_facts);
    if (!derived) return RederivationOutcome{RederivationOutcome::Kind::TaxonomyUnavailable, ert.taxonomy_hash};
    const Classification& c = *derived;
    if (ert.resource_class != c.resource_class)
        return mismatch("signed resource_class `" + ert.resource_class + "` but facts re-derive `" + c.resource_class +
                        "`");
    if (ert.effect != c.effect)
        return mismatch("signed effect `" + camel(ert.effect) + "` but facts re-derive `" + camel(c.effect) +
                        "` (class `" + c.resource_class + "`)");
    if (ert.egress != c.egress)
        return mismatch("signed egress `" + camel(ert.egress) + "` but facts re-derive `" + camel(c.egress) +
                        "` (class `" + c.resource_class + "`)");
    if (signed_verb != c.coarse_verb)
        return mismatch("re-derived class `" + c.resource_class + "` maps to coarse verb `" + camel(c.coarse_verb) +
                        "` but the receipt's signed verb is `" + camel(signed_verb) + "`");
    // A default outcome is Agrees with an empty detail.
    return {};
}

}  // namespace ozra::classify
