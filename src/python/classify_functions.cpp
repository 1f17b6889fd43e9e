// The classification functions of the module: the destructive lane of a coarse verb.
#include "entries.hpp"
#include "result.hpp"

namespace ozra::py {

Outcome<Ref> is_destructive_entry(const Args& args) {
    const std::string_view verb = args.str(0);
    return to_bool(verb == "delete" || verb == "payment" || verb == "account_change");
}

}  // namespace ozra::py
