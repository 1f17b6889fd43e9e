#include "verdict_dict.hpp"

#include "protocol/verdict_text.hpp"
#include "result.hpp"

namespace ozra::py {

Outcome<Ref> verdict_to_dict(const protocol::VerifyOutcome& verdict, std::optional<std::string_view> gen_time) {
    Outcome<Ref> dict = checked(PyDict_New());
    if (!dict) return dict;
    PyObject* d = dict->get();
    if (!set_str_item(d, "kind", protocol::verify_outcome_name(verdict))) return pending();
    if (const auto* valid = std::get_if<protocol::VerifyOutcome::Valid>(&verdict.value)) {
        if (!set_str_item(d, "trust_level", protocol::trust_level_text(valid->trust_level))) return pending();
    } else if (const auto detail = protocol::verify_outcome_detail(verdict)) {
        if (!set_str_item(d, "detail", *detail)) return pending();
    }
    if (!set_str_item(d, "time_status", gen_time ? "AnchoredRfc3161" : "NoTrustedTime")) return pending();
    if (gen_time && !set_str_item(d, "gen_time", *gen_time)) return pending();
    return dict;
}

}  // namespace ozra::py
