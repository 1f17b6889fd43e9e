#pragma once
// The comparison behind re-deriving a receipt's signed classification: its facts are
// classified again under the taxonomy the receipt names, and the signed resource class,
// effect, egress and verb must follow (observability is not compared).
#include <string>

#include "classify/classifier.hpp"
#include "records/content_enums.hpp"
#include "records/ert.hpp"

namespace ozra::classify {

struct RederivationOutcome {
    enum class Kind : std::uint8_t {
        Agrees,                  // the signed classification follows from the facts
        TaxonomyUnavailable,     // detail: the signed taxonomy hash, unchanged
        ClassificationMismatch,  // detail: the first difference, in words
    };
    Kind kind = Kind::Agrees;
    std::string detail;

    friend bool operator==(const RederivationOutcome&, const RederivationOutcome&) = default;
};

// `signed_verb` is the content's action verb.
RederivationOutcome rederive_signed_classification(const records::Ert& ert, records::Verb signed_verb,
                                                   const ClassificationRederiver& taxonomy);

}  // namespace ozra::classify
