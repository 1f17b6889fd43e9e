#pragma once
// The classification that a set of signal hints gets on its own, without a pipeline: the
// facts come from the hints and a host alone (methods are taken untrimmed; the capture
// surface and the body are not used, so no argument tokens arise).
#include <optional>
#include <span>
#include <string>

#include "classify/classifier.hpp"
#include "records/observed_facts.hpp"
#include "records/signal_hints.hpp"

namespace ozra::classify {

records::SignedObservedFacts facts_from_signal_hints(const records::SignalHints& hints, std::optional<std::string> host);

Classification classify_signal_hints(const records::SignalHints& hints, std::optional<std::string> host,
                                     std::span<const TaxonomyClass> classes);

}  // namespace ozra::classify
