// Codes, display texts and Python exceptions of every assembly error, and the two small
// refusal families.
#include <gtest/gtest.h>

#include <string>

#include "protocol/assemble_error.hpp"
#include "python/assemble_failure.hpp"

namespace {

using ozra::protocol::AssembleError;
using E = AssembleError;

// One assembly error with the code name and display text it must produce.
struct Row {
    AssembleError error;
    std::string code;
    std::string display;
};

// Rows follow the alternative order of AssembleError's variant, since the first test checks that
// row i holds alternative i; 4294967295, the largest 32-bit unsigned value, must appear in full in
// the display text.
std::vector<Row> rows() {
    // The identity row wraps a passphrase-required identity error, whose own display text follows
    // the fixed prefix.
    const ozra::keys::IdentityError identity{ozra::keys::IdentityError::PassphraseRequired{}};
    return {
        {{E::Identity{identity}}, "Identity", "operator identity error: " + identity.display()},
        {{E::NoPublicKey{}}, "NoPublicKey", "signer returned no public key"},
        {{E::CommitmentCanon{{"invalid float value"}}},
         "CommitmentCanon",
         "commitment envelope canonicalization failed: commitment envelope is not RFC 8785 canonicalizable: invalid "
         "float value"},
        {{E::CommitmentSignerShape{}}, "CommitmentSignerShape",
         "commitment signer did not return a single operator Ed25519 entry"},
        {{E::ApprovalBodyMismatch{}}, "ApprovalBodyMismatch", "approval body does not match the operator-signed content"},
        {{E::AnchorOnAsyncL1Path{}}, "AnchorOnAsyncL1Path", "suspended body carries a time_anchor on the async-L1 path"},
        {{E::AlreadyDecided{}}, "AlreadyDecided", "suspended body is already decided or not L0"},
        {{E::ApproverIsOperator{}}, "ApproverIsOperator", "approver public key equals the operator key (self-approval)"},
        {{E::ApproverCosignInvalid{}}, "ApproverCosignInvalid",
         "detached approver co-signature does not verify over the approval payload"},
        {{E::OperatorKeyMismatch{"AAA=", "BBB="}}, "OperatorKeyMismatch",
         "operator key mismatch: suspended body bound `AAA=`, signer is `BBB=`"},
        {{E::ThresholdNotMet{1, 4294967295u}}, "ThresholdNotMet",
         "multi-approval threshold not met: have 1 distinct approvals, need 4294967295"},
        {{E::DuplicateApproverKey{"k"}}, "DuplicateApproverKey", "duplicate approver key `k` in multi-approval"},
        {{E::ApproverNotOnRoster{"k"}}, "ApproverNotOnRoster", "approver key `k` is not on the multi-approval roster"},
        {{E::SelfVerifyFailed{"HashMismatch"}}, "SelfVerifyFailed",
         "assembled quorum receipt failed self-verification: HashMismatch"},
    };
}

// Exactly 14 rows, each matched to its variant index, its code and its display text.
TEST(AssembleError, EveryCodeHasItsNameAndText) {
    const auto table = rows();
    ASSERT_EQ(table.size(), 14u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].error.value.index(), i);
        EXPECT_EQ(table[i].error.code(), table[i].code);
        EXPECT_EQ(table[i].error.display(), table[i].display);
    }
}

// With the code, the message is "[code] display"; only OperatorKeyMismatch raises its own
// exception class, every other code raises OzraError.
TEST(AssembleError, AssemblyFunctionsShowTheCodeAndRaiseMismatchApart) {
    using ozra::py::Exc;
    for (const auto& row : rows()) {
        const auto failure = ozra::py::assemble_failure_with_code(row.error).error();
        EXPECT_EQ(failure.message, "[" + row.code + "] " + row.display);
        EXPECT_EQ(failure.cls, row.code == "OperatorKeyMismatch" ? Exc::OzraOperatorKeyMismatch : Exc::OzraError);
    }
    // Checked again on an error built outside the table.
    EXPECT_EQ(ozra::py::assemble_failure_with_code({E::NoPublicKey{}}).error().message,
              "[NoPublicKey] signer returned no public key");
}

// The signing form puts the function name and a colon before the display text, drops the code, and
// raises OzraError for every error, OperatorKeyMismatch included.
TEST(AssembleError, SigningFunctionsPutTheirNameFirst) {
    for (const auto& row : rows()) {
        const auto failure = ozra::py::assemble_failure_in("sign_action_content", row.error).error();
        EXPECT_EQ(failure.message, "sign_action_content: " + row.display);
        EXPECT_EQ(failure.cls, ozra::py::Exc::OzraError);
    }
}

// The two anchor-present texts differ only in naming the async-L1 path or the quorum base; both
// AlreadyDecided texts match the AssembleError AlreadyDecided display.
TEST(AssembleError, PromotionAndQuorumBaseTexts) {
    using ozra::protocol::display;
    using ozra::protocol::L1PromotionError;
    using ozra::protocol::QuorumBaseError;
    EXPECT_EQ(display(L1PromotionError::AnchorPresent),
              "suspended body carries a time_anchor; the async-L1 path promotes a pre-anchor L0 body");
    EXPECT_EQ(display(L1PromotionError::AlreadyDecided), "suspended body is already decided or not L0");
    EXPECT_EQ(display(QuorumBaseError::AnchorPresent),
              "suspended body carries a time_anchor; the quorum base promotes a pre-anchor L0 body");
    EXPECT_EQ(display(QuorumBaseError::AlreadyDecided), "suspended body is already decided or not L0");
    EXPECT_EQ(display(QuorumBaseError::ZeroThreshold), "multi-approval threshold must be >= 1");
    EXPECT_EQ(display(QuorumBaseError::EmptyRoster), "multi-approval roster must be non-empty");
}

}  // namespace
