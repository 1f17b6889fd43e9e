/*
 * Hands a verdict's members to a VerdictMemberSink in a fixed order, stopping as soon as the sink
 * refuses one. For a receipt verdict, the kind comes first, then the trust level or the detail
 * text from verify_outcome_detail, then the time status. For a chain verdict, the kind is followed
 * by the fields of whichever ChainOutcome variant is held.
 */
#include "protocol/verdict_members.hpp"

#include <type_traits>
#include <variant>

#include "json/enumeration.hpp"
#include "protocol/chain_outcome_text.hpp"
#include "protocol/verdict_text.hpp"

namespace ozra::protocol {

// A present gen_time gives "AnchoredRfc3161" followed by a gen_time member; an absent one gives
// "NoTrustedTime" and no gen_time. Variants without a payload, such as HashMismatch, get no detail
// member because verify_outcome_detail yields nothing for them.
bool verdict_members(const VerifyOutcome& verdict, std::optional<std::string_view> gen_time, VerdictMemberSink& sink) {
    if (!sink.text("kind", verify_outcome_name(verdict))) return false;
    if (const auto* valid = std::get_if<VerifyOutcome::Valid>(&verdict.value)) {
        if (!sink.text("trust_level", trust_level_text(valid->trust_level))) return false;
    } else if (const auto detail = verify_outcome_detail(verdict)) {
        if (!sink.text("detail", *detail)) return false;
    }
    if (!sink.text("time_status", gen_time ? "AnchoredRfc3161" : "NoTrustedTime")) return false;
    // With no gen_time this returns true without another sink call.
    return !gen_time || sink.text("gen_time", *gen_time);
}

bool chain_outcome_members(const ChainOutcome& outcome, VerdictMemberSink& sink) {
    using C = ChainOutcome;
    if (!sink.text("kind", chain_outcome_name(outcome))) return false;
    // Each branch chains its calls with &&, so a refusal skips the later members. The final
    // static_assert stops compilation if any variant reaches it other than KeyInBothRoles, so
    // every variant must have its own branch.
    return std::visit(
        [&sink](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, C::Valid>) {
                return sink.number("length", c.length);
            } else if constexpr (std::is_same_v<T, C::Empty>) {
                return true;
            } else if constexpr (std::is_same_v<T, C::ContentTamper>) {
                // reason is the one-line diagnostic form of the receipt verdict, such as
                // Malformed("…").
                return sink.number("seq", c.seq) && sink.text("reason", verify_outcome_debug(c.reason));
            } else if constexpr (std::is_same_v<T, C::LinkBroken> || std::is_same_v<T, C::IllegalTransition>) {
                return sink.number("seq", c.seq) && sink.text("detail", c.detail);
            } else if constexpr (std::is_same_v<T, C::RoleViolation>) {
                return sink.number("seq", c.seq) && sink.text("receipt_kind", json::display_name(c.kind)) &&
                       sink.text("required", json::display_name(c.required_role)) && sink.text("detail", c.detail);
            } else if constexpr (std::is_same_v<T, C::DoubleTerminal>) {
                return sink.number("seq", c.seq) && sink.text("first", json::display_name(c.first)) &&
                       sink.text("second", json::display_name(c.second));
            } else if constexpr (std::is_same_v<T, C::KeyNotValidAtPosition>) {
                return sink.number("seq", c.seq) && sink.text("role", json::display_name(c.role)) &&
                       sink.text("detail", c.detail);
            } else if constexpr (std::is_same_v<T, C::WrongChainKind>) {
                return sink.number("seq", c.seq) && sink.text("receipt_kind", json::display_name(c.kind));
            } else {
                static_assert(std::is_same_v<T, C::KeyInBothRoles>);
                return sink.number("seq", c.seq) && sink.text("key", c.key) && sink.text("detail", c.detail);
            }
        },
        outcome.value);
}

}  // namespace ozra::protocol
