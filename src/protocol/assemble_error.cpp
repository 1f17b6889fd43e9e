/*
 * Gives each assembly error a fixed code and a readable message, and supplies texts for the two
 * promotion error enumerations. code() indexes a name table by the variant's alternative index,
 * while display() visits the variant with one lambda per case. The already-decided text is shared
 * by all three error kinds.
 */
#include "protocol/assemble_error.hpp"

#include <array>

namespace ozra::protocol {
namespace {

// Merges the lambdas below into one visitor with an overload for each alternative.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// Indexed by the variant's alternative index, so the names must follow the order of the
// alternatives. Its size is the variant's count, so a surplus name does not compile.
constexpr std::array<std::string_view, std::variant_size_v<AssembleError::Variant>> kCodes = {
    "Identity",
    "NoPublicKey",
    "CommitmentCanon",
    "CommitmentSignerShape",
    "ApprovalBodyMismatch",
    "AnchorOnAsyncL1Path",
    "AlreadyDecided",
    "ApproverIsOperator",
    "ApproverCosignInvalid",
    "OperatorKeyMismatch",
    "ThresholdNotMet",
    "DuplicateApproverKey",
    "ApproverNotOnRoster",
    "SelfVerifyFailed",
};

constexpr std::string_view kAlreadyDecided = "suspended body is already decided or not L0";

}  // namespace

// Alternative 0, Identity, gives "Identity"; the code follows the alternative's position, not its
// message.
std::string_view AssembleError::code() const { return kCodes[value.index()]; }

std::string AssembleError::display() const {
    using E = AssembleError;
    // Every lambda returns std::string, because std::visit needs one return type; plain literals
    // are wrapped for that reason.
    return std::visit(
        Overloaded{
            [](const E::Identity& e) { return "operator identity error: " + e.error.display(); },
            [](const E::NoPublicKey&) { return std::string("signer returned no public key"); },
            [](const E::CommitmentCanon& e) {
                // The canonicalization error's own display text follows the prefix, as the
                // identity error's does above.
                return "commitment envelope canonicalization failed: " + e.error.display();
            },
            [](const E::CommitmentSignerShape&) {
                return std::string("commitment signer did not return a single operator Ed25519 entry");
            },
            [](const E::ApprovalBodyMismatch&) {
                return std::string("approval body does not match the operator-signed content");
            },
            [](const E::AnchorOnAsyncL1Path&) {
                return std::string("suspended body carries a time_anchor on the async-L1 path");
            },
            [](const E::AlreadyDecided&) { return std::string(kAlreadyDecided); },
            [](const E::ApproverIsOperator&) {
                return std::string("approver public key equals the operator key (self-approval)");
            },
            [](const E::ApproverCosignInvalid&) {
                return std::string("detached approver co-signature does not verify over the approval payload");
            },
            [](const E::OperatorKeyMismatch& e) {
                // The bound key and the signer's key are quoted in backticks, side by side.
                return "operator key mismatch: suspended body bound `" + e.bound + "`, signer is `" + e.signer + "`";
            },
            [](const E::ThresholdNotMet& e) {
                // With have 1 and need 2, this reads "have 1 distinct approvals, need 2".
                return "multi-approval threshold not met: have " + std::to_string(e.have) + " distinct approvals, need " +
                       std::to_string(e.need);
            },
            [](const E::DuplicateApproverKey& e) { return "duplicate approver key `" + e.key + "` in multi-approval"; },
            [](const E::ApproverNotOnRoster& e) {
                return "approver key `" + e.key + "` is not on the multi-approval roster";
            },
            [](const E::SelfVerifyFailed& e) {
                return "assembled quorum receipt failed self-verification: " + e.detail;
            },
        },
        value);
}

// AlreadyDecided breaks out to the shared text at the end, which also answers any value outside
// the enumerators.
std::string_view display(L1PromotionError error) {
    switch (error) {
        case L1PromotionError::AnchorPresent:
            return "suspended body carries a time_anchor; the async-L1 path promotes a pre-anchor L0 body";
        case L1PromotionError::AlreadyDecided: break;
    }
    return kAlreadyDecided;
}

// Here EmptyRoster falls through to the final text, while AlreadyDecided returns the shared text
// directly.
std::string_view display(QuorumBaseError error) {
    switch (error) {
        case QuorumBaseError::AnchorPresent:
            return "suspended body carries a time_anchor; the quorum base promotes a pre-anchor L0 body";
        case QuorumBaseError::AlreadyDecided: return kAlreadyDecided;
        case QuorumBaseError::ZeroThreshold: return "multi-approval threshold must be >= 1";
        case QuorumBaseError::EmptyRoster: break;
    }
    return "multi-approval roster must be non-empty";
}

}  // namespace ozra::protocol
