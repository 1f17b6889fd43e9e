/*
 * Builds signed observed facts from one SignalHints record and an optional host, then classifies
 * them. facts_from_signal_hints copies the hint fields into a FactInputs, parsing the method,
 * origin, observed_via and effect texts, and hands it to observed_facts_from_hints.
 * classify_signal_hints runs taxonomy_classify on those facts against the caller's class list.
 */
#include "classify/hint_classification.hpp"

#include <utility>

#include "classify/observed_facts.hpp"

namespace ozra::classify {

records::SignedObservedFacts facts_from_signal_hints(const records::SignalHints& h, std::optional<std::string> host) {
    FactInputs in;
    in.host = std::move(host);
    in.path = h.path;
    in.realpath = h.fs_path;
    in.mcp_server = h.mcp_server;
    in.row_count_estimate = h.row_count_estimate;
    // Passed untrimmed, so a method hint such as " GET" gives no method.
    if (h.method) in.method = parse_method_hint(*h.method, false);
    if (h.origin) in.origin = parse_origin_hint(*h.origin);
    if (h.observed_via) in.observed_via = parse_observed_via_hint(*h.observed_via);
    if (h.effect) in.effect = parse_effect_hint(*h.effect);
    in.is_payment = h.is_payment;
    in.is_secret = h.is_secret;
    in.is_identity_change = h.is_identity_change;
    in.is_model_call = h.is_model_call;
    in.has_file_body = h.has_file_body;
    return observed_facts_from_hints(std::move(in));
}

Classification classify_signal_hints(const records::SignalHints& hints, std::optional<std::string> host,
                                     std::span<const TaxonomyClass> classes) {
    return taxonomy_classify(facts_from_signal_hints(hints, std::move(host)), classes);
}

}  // namespace ozra::classify
