/*
 * Turns one process input into a classified action. Its signal hints and declared verb become fact
 * inputs, those become signed observed facts, and the built-in taxonomy classifies them. The
 * resource class and the facts then pick an optional fine catalog action. classify_action settles
 * the verb, domain, action and fields from that result and moves the rest of the input across, and
 * action_detail later repackages the result for signing.
 */
#include "pipeline/classified_action.hpp"

#include <utility>

#include "classify/field_extraction.hpp"
#include "classify/fine_action.hpp"
#include "classify/observed_facts.hpp"
#include "classify/taxonomy_hash.hpp"

namespace ozra::pipeline {

namespace {

using records::Verb;

// The caller's hints as the normaliser takes them. The declared verb stands in for a flag
// the caller left out (never for an explicit false), and a delete without an effect or a
// capture path is taken as destructive.
classify::FactInputs fact_inputs(ProcessInput& in) {
    // Path, fs_path and mcp_server are moved out of the input, so `in.signal` must not be read for
    // them after this call.
    records::SignalHints& s = in.signal;
    classify::FactInputs f;
    f.host = in.target_host;
    f.path = std::move(s.path);
    f.realpath = std::move(s.fs_path);
    f.mcp_server = std::move(s.mcp_server);
    f.row_count_estimate = s.row_count_estimate;
    f.argv_text = in.tool_name;
    if (s.method) f.method = classify::parse_method_hint(*s.method, true);
    if (s.origin) f.origin = classify::parse_origin_hint(*s.origin);
    if (s.observed_via) f.observed_via = classify::parse_observed_via_hint(*s.observed_via);
    if (s.effect) f.effect = classify::parse_effect_hint(*s.effect);
    if (s.surface) f.surface = classify::parse_capture_surface(*s.surface);
    f.is_payment = s.is_payment;
    f.is_secret = s.is_secret;
    f.is_identity_change = s.is_identity_change;
    f.is_model_call = s.is_model_call;
    f.has_file_body = s.has_file_body;
    switch (in.verb) {
        // Each of these verbs fills at most one flag, and every other verb adds none here.
        case Verb::Payment: f.is_payment = f.is_payment.value_or(true); break;
        case Verb::LlmCall: f.is_model_call = f.is_model_call.value_or(true); break;
        case Verb::AccountChange: f.is_identity_change = f.is_identity_change.value_or(true); break;
        case Verb::DataExport: f.is_secret = f.is_secret.value_or(true); break;
        default: break;
    }
    if (f.effect == classify::EffectHint::Unknown && in.verb == Verb::Delete && !f.observed_via)
        f.effect = classify::EffectHint::Destructive;
    return f;
}

}  // namespace

ClassifiedAction classify_action(ProcessInput in) {
    const classify::Taxonomy& taxonomy = classify::builtin_taxonomy();
    records::SignedObservedFacts facts = classify::observed_facts_from_hints(fact_inputs(in));
    const classify::Classification c = taxonomy.classify(facts);
    const auto fine = classify::resolve_fine_action(c.resource_class, facts);

    ClassifiedAction out;
    // The fine action's verb, when one resolved, takes the place of the taxonomy's coarse verb.
    const Verb derived = fine ? fine->verb : c.coarse_verb;
    out.fields = fine ? classify::extract_action_fields(fine->action, in.fields) : std::move(in.fields);
    // The verb with the lower priority rank is signed, and on a tie the caller's declared verb is
    // kept.
    out.verb = classify::verb_priority_rank(derived) < classify::verb_priority_rank(in.verb) ? derived : in.verb;
    // The caller's domain and action survive only when the verb stayed the caller's and no
    // reclassification was asked for. Otherwise the fine action supplies them, and with no fine
    // action both stay unset even if the caller gave them.
    if (in.domain && out.verb == in.verb && !in.reclassify) {
        out.domain = std::move(in.domain);
        out.action = std::move(in.action);
    } else if (fine) {
        out.domain = std::string(fine->domain);
        out.action = std::string(fine->action);
    }
    out.metrics = records::observed_metrics_from_input(in.metrics);
    // The ERT carries the facts together with the classification's outcomes and the hash of the
    // taxonomy that produced them.
    out.ert = records::Ert{std::move(facts), c.resource_class, c.effect, c.egress, c.observability,
                           taxonomy.hash()};
    out.tool_name = std::move(in.tool_name);
    out.workflow = std::move(in.workflow);
    out.account = std::move(in.account);
    out.redact_fields = std::move(in.redact_fields);
    out.target_host = std::move(in.target_host);
    out.session_id = std::move(in.session_id);
    out.result_hash = std::move(in.result_hash);
    out.error = std::move(in.error);
    out.standalone = in.standalone;
    out.redact_strategy = in.redact_strategy;
    return out;
}

records::ActionDetail action_detail(ClassifiedAction&& action, json::Object fields) {
    // This is positional aggregate initialisation, so the order must follow ActionDetail's member
    // order. The nullopt in fifth place is the absent mandate.
    return records::ActionDetail{action.verb,
                                 std::move(action.domain),
                                 std::move(action.action),
                                 std::move(action.ert),
                                 std::nullopt,
                                 std::move(action.tool_name),
                                 std::move(action.target_host),
                                 action.workflow,
                                 action.account,
                                 std::move(fields),
                                 std::move(action.result_hash),
                                 std::move(action.error)};
}

}  // namespace ozra::pipeline
