#pragma once
// The verdict on a chain of receipts: Valid with the number of receipts, or the first break
// found. Each case is its own struct; declaration order is the variant index and the order
// of every rendering table. The findings of one lifecycle link (ContentTamper,
// RoleViolation) are values of the same type.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "protocol/verdict.hpp"
#include "records/content_enums.hpp"
#include "records/time_anchor.hpp"  // RotationRole

namespace ozra::protocol {

struct ChainOutcome {
    struct Valid {
        std::uint64_t length;  // the number of receipts
        friend bool operator==(const Valid&, const Valid&) = default;
    };
    // The receipt at `seq` did not verify on its own.
    struct ContentTamper {
        std::uint64_t seq;
        VerifyOutcome reason;
        friend bool operator==(const ContentTamper&, const ContentTamper&) = default;
    };
    // A chain member or link does not hold.
    struct LinkBroken {
        std::uint64_t seq;
        std::string detail;
        friend bool operator==(const LinkBroken&, const LinkBroken&) = default;
    };
    // A list without receipts.
    struct Empty {
        friend bool operator==(const Empty&, const Empty&) = default;
    };
    // The receipt at `seq` was signed by a key in the wrong role for its kind.
    struct RoleViolation {
        std::uint64_t seq;
        records::ReceiptKind kind;
        records::RotationRole required_role;
        std::string detail;
        friend bool operator==(const RoleViolation&, const RoleViolation&) = default;
    };
    // A lifecycle step that may not follow the earlier receipts of its action spec.
    struct IllegalTransition {
        std::uint64_t seq;
        std::string detail;
        friend bool operator==(const IllegalTransition&, const IllegalTransition&) = default;
    };
    // A second terminal for an action spec that a terminal already closed.
    struct DoubleTerminal {
        std::uint64_t seq;
        records::ReceiptKind first;
        records::ReceiptKind second;
        friend bool operator==(const DoubleTerminal&, const DoubleTerminal&) = default;
    };
    // The receipt at `seq` is not signed by the one key valid for its role there.
    struct KeyNotValidAtPosition {
        std::uint64_t seq;
        records::RotationRole role;
        std::string detail;
        friend bool operator==(const KeyNotValidAtPosition&, const KeyNotValidAtPosition&) = default;
    };
    // A lifecycle receipt inside a chain of action receipts.
    struct WrongChainKind {
        std::uint64_t seq;
        records::ReceiptKind kind;
        friend bool operator==(const WrongChainKind&, const WrongChainKind&) = default;
    };

    // With key roots: `key` held the operator's role (the producer root, or a key a
    // producer rotation handed the role on to) and also signed a decision link, a decision
    // key rotation or an approver entry, in either order; `seq` is the link at which the
    // chain showed both.
    struct KeyInBothRoles {
        std::uint64_t seq;
        std::string key;
        std::string detail;
        friend bool operator==(const KeyInBothRoles&, const KeyInBothRoles&) = default;
    };

    using Variant = std::variant<Valid, ContentTamper, LinkBroken, Empty, RoleViolation, IllegalTransition,
                                 DoubleTerminal, KeyNotValidAtPosition, WrongChainKind, KeyInBothRoles>;

    Variant value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    bool valid() const { return is<Valid>(); }
    std::size_t index() const { return value.index(); }

    friend bool operator==(const ChainOutcome&, const ChainOutcome&) = default;
};

}  // namespace ozra::protocol
