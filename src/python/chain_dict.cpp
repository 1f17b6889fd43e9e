#include "chain_dict.hpp"

#include <cstdint>
#include <type_traits>

#include "json/enumeration.hpp"
#include "protocol/chain_outcome_text.hpp"
#include "protocol/verdict_text.hpp"
#include "result.hpp"

namespace ozra::py {

Outcome<Ref> chain_outcome_to_dict(const protocol::ChainOutcome& outcome) {
    using C = protocol::ChainOutcome;
    Outcome<Ref> dict = checked(PyDict_New());
    if (!dict) return dict;
    PyObject* d = dict->get();
    if (!set_str_item(d, "kind", protocol::chain_outcome_name(outcome))) return pending();
    const auto put_seq = [d](std::uint64_t seq) { return set_item(d, "seq", to_int(seq)); };
    const bool ok = std::visit(
        [d, &put_seq](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, C::Valid>) {
                return set_item(d, "length", to_int(c.length));
            } else if constexpr (std::is_same_v<T, C::Empty>) {
                return true;
            } else if constexpr (std::is_same_v<T, C::ContentTamper>) {
                return put_seq(c.seq) && set_str_item(d, "reason", protocol::verify_outcome_debug(c.reason));
            } else if constexpr (std::is_same_v<T, C::LinkBroken> || std::is_same_v<T, C::IllegalTransition>) {
                return put_seq(c.seq) && set_str_item(d, "detail", c.detail);
            } else if constexpr (std::is_same_v<T, C::RoleViolation>) {
                return put_seq(c.seq) && set_str_item(d, "receipt_kind", json::display_name(c.kind)) &&
                       set_str_item(d, "required", json::display_name(c.required_role)) &&
                       set_str_item(d, "detail", c.detail);
            } else if constexpr (std::is_same_v<T, C::DoubleTerminal>) {
                return put_seq(c.seq) && set_str_item(d, "first", json::display_name(c.first)) &&
                       set_str_item(d, "second", json::display_name(c.second));
            } else if constexpr (std::is_same_v<T, C::KeyNotValidAtPosition>) {
                return put_seq(c.seq) && set_str_item(d, "role", json::display_name(c.role)) &&
                       set_str_item(d, "detail", c.detail);
            } else {
                static_assert(std::is_same_v<T, C::WrongChainKind>);
                return put_seq(c.seq) && set_str_item(d, "receipt_kind", json::display_name(c.kind));
            }
        },
        outcome.value);
    if (!ok) return pending();
    return dict;
}

}  // namespace ozra::py
