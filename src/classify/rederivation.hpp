#pragma once
// The comparison behind re-deriving a receipt's signed classification: its facts are
// classified again under the taxonomy the receipt names, and the signed resource class,
// effect, egress and verb must follow (observability is not compared).
#include <string>

#include "classify/classifier.hpp"
#include "protocol/verdict.hpp"
#include "records/content_enums.hpp"
#include "records/ert.hpp"
#include "records/receipt_envelope.hpp"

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

// The receipt verified on its own; when that verdict is Valid and the content carries a
// classification record, the record is re-derived too, and a disagreement (or a taxonomy
// other than the one the record names) takes the Valid verdict's place.
protocol::VerifyOutcome verify_receipt_rederiving(const records::ActionReceipt& receipt,
                                                  const ClassificationRederiver& taxonomy);

}  // namespace ozra::classify
