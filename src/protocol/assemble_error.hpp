#pragma once
// The failure of signing, co-signing and assembling receipts and commitments. The code is
// the case name; the display text is what callers quote after their own prefixes.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "keys/identity_error.hpp"
#include "protocol/commitment_error.hpp"

namespace ozra::protocol {

struct AssembleError {
    struct Identity {
        keys::IdentityError error;
    };
    struct NoPublicKey {};
    struct CommitmentCanon {
        CommitmentError error;
    };
    struct CommitmentSignerShape {};
    struct ApprovalBodyMismatch {};
    struct AnchorOnAsyncL1Path {};
    struct AlreadyDecided {};
    struct ApproverIsOperator {};
    struct ApproverCosignInvalid {};
    struct OperatorKeyMismatch {
        std::string bound;
        std::string signer;
    };
    struct ThresholdNotMet {
        std::uint32_t have;
        std::uint32_t need;
    };
    struct DuplicateApproverKey {
        std::string key;
    };
    struct ApproverNotOnRoster {
        std::string key;
    };
    struct SelfVerifyFailed {
        std::string detail;
    };
    // Declaration order is the order of the codes.
    using Variant = std::variant<Identity, NoPublicKey, CommitmentCanon, CommitmentSignerShape, ApprovalBodyMismatch,
                                 AnchorOnAsyncL1Path, AlreadyDecided, ApproverIsOperator, ApproverCosignInvalid,
                                 OperatorKeyMismatch, ThresholdNotMet, DuplicateApproverKey, ApproverNotOnRoster,
                                 SelfVerifyFailed>;

    Variant value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    // The case name, such as "NoPublicKey".
    std::string_view code() const;
    // The display text, such as "signer returned no public key".
    std::string display() const;
};

// Refusals of the single-approver payload before anything is signed.
enum class L1PromotionError : std::uint8_t { AnchorPresent, AlreadyDecided };

// Refusals of the quorum base before anything is signed.
enum class QuorumBaseError : std::uint8_t { AnchorPresent, AlreadyDecided, ZeroThreshold, EmptyRoster };

std::string_view display(L1PromotionError error);
std::string_view display(QuorumBaseError error);

}  // namespace ozra::protocol
