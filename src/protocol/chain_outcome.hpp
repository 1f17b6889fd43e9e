#pragma once
// The verdict on a chain of receipts, and the findings of one lifecycle link. Each case is
// its own struct; a new case is one more struct appended to the variant.
#include <cstdint>
#include <string>
#include <variant>

#include "protocol/verdict.hpp"
#include "records/content_enums.hpp"
#include "records/time_anchor.hpp"

namespace ozra::protocol {

struct ChainOutcome {
    // The receipt at `seq` did not verify on its own.
    struct ContentTamper {
        std::uint64_t seq;
        VerifyOutcome reason;
        friend bool operator==(const ContentTamper&, const ContentTamper&) = default;
    };
    // The receipt at `seq` was signed by a key in the wrong role for its kind.
    struct RoleViolation {
        std::uint64_t seq;
        records::ReceiptKind kind;
        records::RotationRole required_role;
        std::string detail;
        friend bool operator==(const RoleViolation&, const RoleViolation&) = default;
    };

    using Variant = std::variant<ContentTamper, RoleViolation>;

    Variant value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    friend bool operator==(const ChainOutcome&, const ChainOutcome&) = default;
};

}  // namespace ozra::protocol
