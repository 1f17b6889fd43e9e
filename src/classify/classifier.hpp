#pragma once
// The classifier: signed observed facts and a validated class list in, the resource class
// with its coarse verb and effect, the egress and the observability out. The first class
// (in list order) with a matching predicate row wins; the residual `unresolved` catches
// the rest. Pure and total for a validated list.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "classify/taxonomy.hpp"
#include "records/content_enums.hpp"
#include "records/observed_facts.hpp"

namespace ozra::classify {

struct Classification {
    std::string resource_class;
    records::Verb coarse_verb = records::Verb::ToolCall;
    records::Effect effect = records::Effect::EffectUnknown;
    records::Egress egress = records::Egress::CrossesUnknown;
    records::Observability observability = records::Observability::Blind;

    friend bool operator==(const Classification&, const Classification&) = default;
};

Classification taxonomy_classify(const records::SignedObservedFacts& facts, std::span<const TaxonomyClass> classes);

// Whether one predicate row matches the facts.
bool predicate_matches(const TaxonomyPredicate& predicate, const records::SignedObservedFacts& facts);

// Re-derivation of a signed classification: the classification of the facts under this
// taxonomy when `taxonomy_hash` names it (the same text, byte for byte), else nothing.
class ClassificationRederiver {
public:
    virtual ~ClassificationRederiver() = default;
    virtual std::optional<Classification> rederive(std::string_view taxonomy_hash,
                                                   const records::SignedObservedFacts& facts) const = 0;

protected:
    ClassificationRederiver() = default;
    ClassificationRederiver(const ClassificationRederiver&) = default;
    ClassificationRederiver& operator=(const ClassificationRederiver&) = default;
    ClassificationRederiver(ClassificationRederiver&&) = default;
    ClassificationRederiver& operator=(ClassificationRederiver&&) = default;
};

}  // namespace ozra::classify
