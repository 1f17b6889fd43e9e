#pragma once
// The resource/effect classification of one action, kept with the observed facts it was
// derived from and the hash of the taxonomy that derived it. Every member is required;
// the texts are taken as given (nothing checks that the class exists or the hash's form).
#include <string>

#include "json/record.hpp"
#include "records/content_enums.hpp"
#include "records/observed_facts.hpp"

namespace ozra::records {

struct Ert {
    SignedObservedFacts observed_facts;
    std::string resource_class;
    Effect effect = Effect::EffectUnknown;
    Egress egress = Egress::Local;
    Observability observability = Observability::Blind;
    std::string taxonomy_hash;

    friend bool operator==(const Ert&, const Ert&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto schema<records::Ert> = record<records::Ert>(
    "Ert", required("observed_facts", &records::Ert::observed_facts),
    required("resource_class", &records::Ert::resource_class), required("effect", &records::Ert::effect),
    required("egress", &records::Ert::egress), required("observability", &records::Ert::observability),
    required("taxonomy_hash", &records::Ert::taxonomy_hash));

}  // namespace ozra::json
