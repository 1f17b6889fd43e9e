/*
 * Renders a chain verdict as its case name and, for cases with fields, a braced list of those
 * fields in a fixed order. chain_outcome_debug writes the name, then lets a Fields writer append
 * each field. Fields opens the brace at its first field and closes it when destroyed, so a case
 * with no fields, Empty, stays a bare name.
 */
#include "protocol/chain_outcome_text.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

#include "json/enumeration.hpp"
#include "protocol/debug_text.hpp"
#include "protocol/verdict_text.hpp"

namespace ozra::protocol {
namespace {

using C = ChainOutcome;

// Indexed by the variant index.
constexpr std::array<std::string_view, std::variant_size_v<C::Variant>> kNames = {
    "Valid",        "ContentTamper",  "LinkBroken", "Empty", "RoleViolation", "IllegalTransition",
    "DoubleTerminal", "KeyNotValidAtPosition", "WrongChainKind", "KeyInBothRoles",
};

// Writes " { a: x, b: y }" field by field.
class Fields {
public:
    explicit Fields(std::string& out) : out_(out) {}
    ~Fields() {
        if (opened_) out_.append(" }");
    }
    // Copying is refused because each copy would hold the same string and append its own closing
    // brace on destruction.
    Fields(const Fields&) = delete;
    Fields& operator=(const Fields&) = delete;

    // Returns the output so the caller can append the value itself, as the ContentTamper branch
    // does with the nested receipt verdict.
    std::string& name(std::string_view field) {
        out_.append(opened_ ? ", " : " { ").append(field).append(": ");
        opened_ = true;
        return out_;
    }
    void number(std::string_view field, std::uint64_t n) { name(field).append(std::to_string(n)); }
    void text(std::string_view field, std::string_view t) { append_debug_quoted(name(field), t); }
    template <class E>
    void enumeration(std::string_view field, E value) {
        name(field).append(json::display_name(value));
    }

private:
    std::string& out_;
    bool opened_ = false;
};

}  // namespace

// The name is looked up by variant index, so kNames must list the cases in ChainOutcome's
// declaration order.
std::string_view chain_outcome_name(const ChainOutcome& outcome) { return kNames.at(outcome.index()); }

void chain_outcome_debug(std::string& out, const ChainOutcome& outcome) {
    out.append(chain_outcome_name(outcome));
    // Its destructor runs when the function returns, after the visit, and that is what writes the
    // closing brace: for LinkBroken at seq 1 the output becomes LinkBroken { seq: 1, detail: ... }
    // only at that point.
    Fields f(out);
    std::visit(
        [&f](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, C::Valid>) {
                f.number("length", c.length);
            } else if constexpr (std::is_same_v<T, C::ContentTamper>) {
                f.number("seq", c.seq);
                verify_outcome_debug(f.name("reason"), c.reason);
            } else if constexpr (std::is_same_v<T, C::LinkBroken> || std::is_same_v<T, C::IllegalTransition>) {
                f.number("seq", c.seq);
                f.text("detail", c.detail);
            } else if constexpr (std::is_same_v<T, C::RoleViolation>) {
                f.number("seq", c.seq);
                f.enumeration("kind", c.kind);
                f.enumeration("required", c.required_role);
                f.text("detail", c.detail);
            } else if constexpr (std::is_same_v<T, C::DoubleTerminal>) {
                f.number("seq", c.seq);
                f.enumeration("first", c.first);
                f.enumeration("second", c.second);
            } else if constexpr (std::is_same_v<T, C::KeyNotValidAtPosition>) {
                f.number("seq", c.seq);
                f.enumeration("role", c.role);
                f.text("detail", c.detail);
            } else if constexpr (std::is_same_v<T, C::WrongChainKind>) {
                f.number("seq", c.seq);
                f.enumeration("kind", c.kind);
            } else if constexpr (std::is_same_v<T, C::KeyInBothRoles>) {
                f.number("seq", c.seq);
                f.text("key", c.key);
                f.text("detail", c.detail);
            }
        },
        outcome.value);
}

}  // namespace ozra::protocol
