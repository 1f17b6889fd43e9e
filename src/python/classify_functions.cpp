// The classification functions of the module: the classification of signal hints, the
// destructive lane of a coarse verb and the built-in catalog of fine actions.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "classify/catalog.hpp"
#include "classify/hint_classification.hpp"
#include "entries.hpp"
#include "json/enumeration.hpp"
#include "json/record.hpp"
#include "json_argument.hpp"
#include "lasting_str.hpp"
#include "platform/bytes.hpp"
#include "records/signal_hints.hpp"
#include "result.hpp"
#include "taxonomy_argument.hpp"

namespace ozra::py {

namespace {

// {"resource_class", "effect", "egress", "observability", "coarse_verb"}, in this order;
// the keys and the enumeration names are the same objects from call to call.
Outcome<Ref> classification_dict(const classify::Classification& c) {
    static constexpr std::array<std::string_view, 5> kKeys{"resource_class", "effect", "egress", "observability",
                                                           "coarse_verb"};
    static std::array<PyObject*, 5> keys{};
    Outcome<Ref> resource_class = to_str(c.resource_class);
    if (!resource_class) return resource_class;
    const std::array<PyObject*, 5> values{resource_class->get(), display_name_str(c.effect),
                                          display_name_str(c.egress), display_name_str(c.observability),
                                          wire_name_str(c.coarse_verb)};
    Outcome<Ref> dict = checked(PyDict_New());
    if (!dict) return dict;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        PyObject* key = lasting_str(keys[i], kKeys[i]);
        if (key == nullptr || values[i] == nullptr || PyDict_SetItem(dict->get(), key, values[i]) != 0) return pending();
    }
    return dict;
}

}  // namespace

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

    return classification_dict(classify::classify_signal_hints(*hints, std::move(host), taxonomy->get().classes()));
}

}  // namespace ozra::py
