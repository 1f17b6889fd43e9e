// The classification functions of the module: the classification of signal hints, the
// destructive lane of a coarse verb and the built-in catalog of fine actions.
#include <optional>
#include <string>
#include <string_view>

#include "classify/catalog.hpp"
#include "classify/hint_classification.hpp"
#include "entries.hpp"
#include "json/enumeration.hpp"
#include "json/record.hpp"
#include "json_argument.hpp"
#include "platform/bytes.hpp"
#include "records/signal_hints.hpp"
#include "result.hpp"
#include "taxonomy_argument.hpp"

namespace ozra::py {

Outcome<Ref> is_destructive_entry(const Args& args) {
    const std::string_view verb = args.str(0);
    return to_bool(verb == "delete" || verb == "payment" || verb == "account_change");
}

Outcome<Ref> catalog_action_verbs_entry(const Args&) {
    const auto catalog = classify::builtin_catalog();
    if (!catalog) return fail(Exc::OzraError, "catalog: " + classify::fmt_catalog_error(catalog.error()));
    Outcome<Ref> dict = checked(PyDict_New());
    if (!dict) return dict;
    for (const classify::CatalogDomain& domain : *catalog) {
        for (const classify::ActionRow& action : domain.actions) {
            Outcome<Ref> verb = to_str(json::wire_name(action.coarse_verb));
            if (!verb) return verb;
            if (PyDict_SetItemString(dict->get(), action.id.c_str(), verb->get()) != 0) return pending();
        }
    }
    return dict;
}

Outcome<Ref> classify_entry(const Args& args) {
    const std::string_view input = platform::as_text(args.bytes(0));
    const auto hints = parsed(json::read_bytes<records::SignalHints>(input), "observed_facts (SignalHints)");
    if (!hints) return std::unexpected(hints.error());

    // A caller's taxonomy is loaded on every call; the built-in one once per process,
    // which gives the same classes as loading its constant text again.
    const auto taxonomy = taxonomy_argument(args.opt_bytes(1), Exc::OzraError);
    if (!taxonomy) return std::unexpected(taxonomy.error());

    // The hints have no host member; a "host" string beside them is honoured.
    const auto raw = parsed(json::parse_bytes(input), "raw JSON");
    if (!raw) return std::unexpected(raw.error());
    std::optional<std::string> host;
    if (raw->is_object()) {
        if (const json::Value* h = raw->as_object().find("host"); h && h->is_string()) host = h->as_string();
    }

    const classify::Classification c =
        classify::classify_signal_hints(*hints, std::move(host), taxonomy->get().classes());
    Outcome<Ref> dict = checked(PyDict_New());
    if (!dict) return dict;
    if (!set_item(dict->get(), "resource_class", to_str(c.resource_class)) ||
        !set_item(dict->get(), "effect", to_str(json::display_name(c.effect))) ||
        !set_item(dict->get(), "egress", to_str(json::display_name(c.egress))) ||
        !set_item(dict->get(), "observability", to_str(json::display_name(c.observability))) ||
        !set_item(dict->get(), "coarse_verb", to_str(json::wire_name(c.coarse_verb)))) {
        return pending();
    }
    return dict;
}

}  // namespace ozra::py
