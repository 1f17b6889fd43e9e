// The three written forms of every receipt verdict, one row per variant in variant order:
// the code text, the dict detail and the single-line diagnostic text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "protocol/verdict_text.hpp"

namespace {

using ozra::protocol::SignError;
using ozra::protocol::VerifyOutcome;
using ozra::records::TrustLevel;
using V = VerifyOutcome;

// One verdict with its four expected forms; detail is nullopt for variants with no payload text,
// while an empty payload gives an empty but present detail.
struct Row {
    VerifyOutcome verdict;
    const char* name;
    const char* code;
    std::optional<std::string> detail;
    const char* debug;
};

// A text with every kind of character the quoting rule treats differently.
const std::string kAwkward = "a \"b\" \\c\td\re\nf" + std::string(1, '\0') + "\x01\x7f\xc2\x85 \xe2\x80\x94 \xc3\xa9";
const char* kAwkwardQuoted = R"("a \"b\" \\c\td\re\nf\0\u{1}\u{7f}\u{85} — é")";

// The row at index i must hold variant alternative i; code joins name and payload with ':', and
// two-number payloads are written key=value, comma-separated in code and space-separated in
// detail.
const Row kRows[] = {
    {{V::Valid{TrustLevel::L1}}, "Valid", "Valid", std::nullopt, "Valid(L1)"},
    {{V::WrongAlgorithm{"alg "}}, "WrongAlgorithm", "WrongAlgorithm:alg ", "alg ", R"(WrongAlgorithm("alg "))"},
    {{V::Unsupported{"action_version `x`"}}, "Unsupported", "Unsupported:action_version `x`", "action_version `x`",
     R"(Unsupported("action_version `x`"))"},
    {{V::HashMismatch{}}, "HashMismatch", "HashMismatch", std::nullopt, "HashMismatch"},
    {{V::InvalidSignature{SignError::verification_failed()}}, "InvalidSignature",
     "InvalidSignature:signature verification failed", "signature verification failed",
     "InvalidSignature(VerificationFailed)"},
    {{V::MalformedRedaction{"m"}}, "MalformedRedaction", "MalformedRedaction:m", "m", R"(MalformedRedaction("m"))"},
    {{V::TrustLevelMismatch{TrustLevel::L1, TrustLevel::L0}}, "TrustLevelMismatch",
     "TrustLevelMismatch:embedded=L1,derived=L0", "embedded=L1 derived=L0",
     "TrustLevelMismatch { embedded: L1, derived: L0 }"},
    {{V::Malformed{"say \"hi\""}}, "Malformed", "Malformed:say \"hi\"", "say \"hi\"", R"(Malformed("say \"hi\""))"},
    {{V::TimeAnchorUnverifiable{"t"}}, "TimeAnchorUnverifiable", "TimeAnchorUnverifiable:t", "t",
     R"(TimeAnchorUnverifiable("t"))"},
    {{V::ClassificationMismatch{"c"}}, "ClassificationMismatch", "ClassificationMismatch:c", "c",
     R"(ClassificationMismatch("c"))"},
    {{V::TaxonomyUnavailable{""}}, "TaxonomyUnavailable", "TaxonomyUnavailable:", "", R"(TaxonomyUnavailable(""))"},
    {{V::MandateRejected{"n"}}, "MandateRejected", "MandateRejected:n", "n", R"(MandateRejected("n"))"},
    {{V::SelfApproval{}}, "SelfApproval", "SelfApproval", std::nullopt, "SelfApproval"},
    {{V::ThresholdNotMet{1, 2}}, "ThresholdNotMet", "ThresholdNotMet:have=1,need=2", "have=1 need=2",
     "ThresholdNotMet { have: 1, need: 2 }"},
    {{V::AnchorRequired{}}, "AnchorRequired", "AnchorRequired", std::nullopt, "AnchorRequired"},
    {{V::TransparencyUnverifiable{"p"}}, "TransparencyUnverifiable", "TransparencyUnverifiable:p", "p",
     R"(TransparencyUnverifiable("p"))"},
    {{V::TransparencyRequired{}}, "TransparencyRequired", "TransparencyRequired", std::nullopt,
     "TransparencyRequired"},
};

// The parameter is both an index into kRows and the variant index expected there.
class VerdictRenderings : public ::testing::TestWithParam<std::size_t> {};

TEST_P(VerdictRenderings, AllThreeForms) {
    const Row& row = kRows[GetParam()];
    ASSERT_EQ(row.verdict.index(), GetParam()) << "rows are in variant order";
    EXPECT_EQ(ozra::protocol::verify_outcome_name(row.verdict), row.name);
    EXPECT_EQ(ozra::protocol::verify_outcome_code(row.verdict), row.code);
    EXPECT_EQ(ozra::protocol::verify_outcome_detail(row.verdict), row.detail);
    EXPECT_EQ(ozra::protocol::verify_outcome_debug(row.verdict), row.debug);
}

// One instance per alternative; with TableCoversEveryVariant, a new alternative without a row
// fails.
INSTANTIATE_TEST_SUITE_P(EveryVariant, VerdictRenderings,
                         ::testing::Range<std::size_t>(0, std::variant_size_v<V::Variant>));

TEST(VerdictRenderings, TableCoversEveryVariant) { EXPECT_EQ(std::size(kRows), std::variant_size_v<V::Variant>); }

TEST(VerdictRenderings, OtherPayloads) {
    // The other trust level and other SignError kinds; the largest u32 is printed in full, not
    // shortened.
    EXPECT_EQ(ozra::protocol::verify_outcome_debug({V::Valid{TrustLevel::L0}}), "Valid(L0)");
    const VerifyOutcome unknown{V::InvalidSignature{SignError::unknown_algorithm("ed25519")}};
    EXPECT_EQ(ozra::protocol::verify_outcome_code(unknown),
              "InvalidSignature:unsupported signature algorithm `ed25519` \xe2\x80\x94 expected Ed25519");
    EXPECT_EQ(ozra::protocol::verify_outcome_debug(unknown), R"(InvalidSignature(UnknownAlgorithm("ed25519")))");
    const VerifyOutcome malformed{V::InvalidSignature{SignError::malformed("public_key not base64")}};
    EXPECT_EQ(ozra::protocol::verify_outcome_detail(malformed), "malformed signature envelope: public_key not base64");
    EXPECT_EQ(ozra::protocol::verify_outcome_debug(malformed), R"(InvalidSignature(Malformed("public_key not base64")))");
    const VerifyOutcome big{V::ThresholdNotMet{4294967295U, 0}};
    EXPECT_EQ(ozra::protocol::verify_outcome_code(big), "ThresholdNotMet:have=4294967295,need=0");
}

TEST(VerdictRenderings, QuotingEscapesOnlyWhatItMust) {
    const VerifyOutcome verdict{V::Malformed{kAwkward}};
    // Only the debug form escapes; it wraps the quoted text in the variant's name.
    EXPECT_EQ(ozra::protocol::verify_outcome_debug(verdict), std::string("Malformed(") + kAwkwardQuoted + ")");
    // The code text and the detail carry the text unchanged.
    EXPECT_EQ(ozra::protocol::verify_outcome_code(verdict), "Malformed:" + kAwkward);
    EXPECT_EQ(ozra::protocol::verify_outcome_detail(verdict), kAwkward);
}

TEST(VerdictRenderings, DebugAppendsToTheSink) {
    // This overload appends to the given string without clearing what it already holds.
    std::string out = "reason: ";
    ozra::protocol::verify_outcome_debug(out, {V::HashMismatch{}});
    EXPECT_EQ(out, "reason: HashMismatch");
}

}  // namespace
