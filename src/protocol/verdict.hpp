#pragma once
// The verdict of verifying one receipt: Valid with the trust level it earned, or the first
// check that failed with what it found. A plain value; it owns its texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "protocol/ed25519_verify.hpp"
#include "records/content_enums.hpp"

namespace ozra::protocol {

struct VerifyOutcome {
    struct Valid {
        records::TrustLevel trust_level;
        friend bool operator==(const Valid&, const Valid&) = default;
    };
    struct WrongAlgorithm {
        std::string alg;  // the receipt's `alg`, as found
        friend bool operator==(const WrongAlgorithm&, const WrongAlgorithm&) = default;
    };
    struct Unsupported {
        std::string text;
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };
    struct HashMismatch {
        friend bool operator==(const HashMismatch&, const HashMismatch&) = default;
    };
    struct InvalidSignature {
        SignError error;
        friend bool operator==(const InvalidSignature&, const InvalidSignature&) = default;
    };
    struct MalformedRedaction {
        std::string text;
        friend bool operator==(const MalformedRedaction&, const MalformedRedaction&) = default;
    };
    struct TrustLevelMismatch {
        records::TrustLevel embedded;
        records::TrustLevel derived;
        friend bool operator==(const TrustLevelMismatch&, const TrustLevelMismatch&) = default;
    };
    struct Malformed {
        std::string text;
        friend bool operator==(const Malformed&, const Malformed&) = default;
    };
    struct TimeAnchorUnverifiable {
        std::string text;
        friend bool operator==(const TimeAnchorUnverifiable&, const TimeAnchorUnverifiable&) = default;
    };
    // Only the classifier's re-derivation produces these two.
    struct ClassificationMismatch {
        std::string text;
        friend bool operator==(const ClassificationMismatch&, const ClassificationMismatch&) = default;
    };
    struct TaxonomyUnavailable {
        std::string text;
        friend bool operator==(const TaxonomyUnavailable&, const TaxonomyUnavailable&) = default;
    };
    struct MandateRejected {
        std::string text;
        friend bool operator==(const MandateRejected&, const MandateRejected&) = default;
    };
    struct SelfApproval {
        friend bool operator==(const SelfApproval&, const SelfApproval&) = default;
    };
    struct ThresholdNotMet {
        std::uint32_t have;
        std::uint32_t need;
        friend bool operator==(const ThresholdNotMet&, const ThresholdNotMet&) = default;
    };
    struct AnchorRequired {
        friend bool operator==(const AnchorRequired&, const AnchorRequired&) = default;
    };
    // Transparency proofs are carried, never checked: nothing produces these two, but they
    // belong to every rendering.
    struct TransparencyUnverifiable {
        std::string text;
        friend bool operator==(const TransparencyUnverifiable&, const TransparencyUnverifiable&) = default;
    };
    struct TransparencyRequired {
        friend bool operator==(const TransparencyRequired&, const TransparencyRequired&) = default;
    };

    // Declaration order is the variant index, and the order of every rendering table.
    using Variant = std::variant<Valid, WrongAlgorithm, Unsupported, HashMismatch, InvalidSignature,
                                 MalformedRedaction, TrustLevelMismatch, Malformed, TimeAnchorUnverifiable,
                                 ClassificationMismatch, TaxonomyUnavailable, MandateRejected, SelfApproval,
                                 ThresholdNotMet, AnchorRequired, TransparencyUnverifiable, TransparencyRequired>;

    Variant value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    std::size_t index() const { return value.index(); }

    friend bool operator==(const VerifyOutcome&, const VerifyOutcome&) = default;
};

}  // namespace ozra::protocol
