// The classification functions of the module: the destructive lane of a coarse verb and
// the built-in catalog of fine actions.
#include "classify/catalog.hpp"
#include "entries.hpp"
#include "json/enumeration.hpp"
#include "result.hpp"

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

}  // namespace ozra::py
