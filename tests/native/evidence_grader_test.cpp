// The grader: what a verified receipt's content adds, how a control is graded, and the
// score arithmetic with the worked examples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_fixtures.hpp"
#include "evidence/compliance_grader.hpp"
#include "evidence/compliance_report.hpp"

namespace {

using namespace ozra;
using namespace ozra::evidence;
using K = EvidenceKind;

// On a parse failure, the error is recorded and a default ActionContent is returned, so the test
// can still run its other checks.
records::ActionContent content(const std::string& text) {
    auto parsed = json::read_text<records::ActionContent>(text);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().text();
    return parsed.value_or(records::ActionContent{});
}

// Minimal content at L0 yields only SignedReceipt, and L1 adds ApproverCosign. The full fixture
// adds five more kinds, and `list()` returns them in a fixed order.
TEST(Grader, AVerifiedContentAddsWhatItRecords) {
    EXPECT_EQ(verified_receipt_evidence(content(content_fixtures::kMinimal), records::TrustLevel::L0).list(),
              std::vector<K>{K::SignedReceipt});
    EXPECT_EQ(verified_receipt_evidence(content(content_fixtures::kMinimal), records::TrustLevel::L1).list(),
              (std::vector<K>{K::SignedReceipt, K::ApproverCosign}));
    EXPECT_EQ(verified_receipt_evidence(content(content_fixtures::kFull), records::TrustLevel::L0).list(),
              (std::vector<K>{K::SignedReceipt, K::PolicyGate, K::PreSignRedaction, K::TofuPin, K::TsaAnchor,
                              K::ContentGuardrail}));

    // Records that are present but empty prove nothing.
    records::ActionContent empty = content(content_fixtures::kFull);
    // Each step empties a record the full fixture carried. Together they leave only SignedReceipt,
    // so a record that is present but empty counts as absent.
    empty.policy.rule_id.clear();
    empty.agent_identity.clear();
    empty.redaction->markers.clear();
    empty.guardrail->findings.clear();
    empty.time_anchor.reset();
    EXPECT_EQ(verified_receipt_evidence(empty, records::TrustLevel::L0).list(), std::vector<K>{K::SignedReceipt});
}

// The three flags map in order to AuditChain, ReceiptChain and ReplayCassette; all false (the
// default) adds nothing.
TEST(Grader, FlagsAddTheBundleLevelKinds) {
    EXPECT_TRUE(flag_evidence({}).empty());
    EXPECT_EQ(flag_evidence({true, true, true}).list(),
              (std::vector<K>{K::AuditChain, K::ReceiptChain, K::ReplayCassette}));
    EXPECT_EQ(flag_evidence({false, true, false}).list(), std::vector<K>{K::ReceiptChain});
}

// Score = ((2·met + partial)·100 + counted) / (2·counted) in integers, which rounds half up. For
// example, 1, 3, 4 gives 504/8 = 63, and 6, 14, 20 gives 2620/40 = 65. A zero count yields 0.
TEST(Grader, ScoreIsHalfUpPercentOfMetPlusHalfPartial) {
    struct Case {
        std::uint64_t met, partial, counted;
        std::uint32_t score;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 0},     {6, 14, 20, 65}, {1, 3, 4, 63}, {1, 2, 3, 67},  {0, 10, 20, 25},
        {20, 0, 20, 100}, {0, 0, 5, 0},    {0, 1, 3, 17}, {5, 0, 5, 100}, {0, 1, 1, 50},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compliance_score(c.met, c.partial, c.counted), c.score)
            << c.met << " " << c.partial << " " << c.counted;
}

// The title holds an em dash and quotes so that the report tests exercise escaping.
Control make_control(std::string id, Framework framework, std::vector<K> required, std::vector<K> helps) {
    Control c{std::move(id), framework, "title \u2014 \"q\"", {}, {}, "attest"};
    for (K k : required) c.required.insert(k);
    for (K k : helps) c.helps.insert(k);
    return c;
}

// With TofuPin and SignedReceipt detected, "met" has all its required kinds and
// "partial-generated" has one of two. "partial-helps" has no required kind but a helping one,
// which still makes it Partial. "failed" has neither a required nor a helping kind.
TEST(Grader, GradesEachControlAndLeavesOutFrameworksWithoutControls) {
    const ControlCatalogue catalogue = {
        make_control("met", Framework::Hipaa, {K::TofuPin, K::SignedReceipt}, {}),
        make_control("partial-generated", Framework::Soc2, {K::ApproverCosign, K::SignedReceipt}, {}),
        make_control("partial-helps", Framework::Soc2, {K::AuditChain}, {K::TofuPin}),
        make_control("failed", Framework::Hipaa, {K::ReplayCassette, K::ApproverCosign}, {K::AuditChain}),
    };
    EvidenceSet detected;
    detected.insert(K::TofuPin);
    detected.insert(K::SignedReceipt);
    const ComplianceReport report = grade_evidence(catalogue, detected);

    ASSERT_EQ(report.controls.size(), 4U);
    EXPECT_EQ(report.controls[0].status, ControlStatus::Met);
    EXPECT_EQ(report.controls[1].status, ControlStatus::Partial);
    EXPECT_EQ(report.controls[1].evidence_generated, std::vector<K>{K::SignedReceipt});
    EXPECT_EQ(report.controls[1].evidence_missing, std::vector<K>{K::ApproverCosign});
    EXPECT_EQ(report.controls[2].status, ControlStatus::Partial);
    EXPECT_TRUE(report.controls[2].evidence_generated.empty());
    EXPECT_EQ(report.controls[3].status, ControlStatus::Failed);
    // Missing kinds come out in the set's order, not in the order the control listed them.
    EXPECT_EQ(report.controls[3].evidence_missing, (std::vector<K>{K::ApproverCosign, K::ReplayCassette}));

    EXPECT_EQ(report.controls_total, 4U);
    EXPECT_EQ(report.controls_met, 1U);
    EXPECT_EQ(report.controls_partial, 2U);
    EXPECT_EQ(report.controls_failed, 1U);
    EXPECT_EQ(report.score, 50U);  // (2 + 2) * 100 + 4 over 8
    // Frameworks follow a fixed order, Soc2 before Hipaa, although a Hipaa control comes first.
    // Frameworks with no controls are left out.
    ASSERT_EQ(report.frameworks.size(), 2U);
    EXPECT_EQ(report.frameworks[0].framework, Framework::Soc2);
    // Soc2 has 0 met and 2 partial of 2: (0+2)·100+2 = 202, and 202/4 = 50.
    EXPECT_EQ(report.frameworks[0].score, 50U);
    EXPECT_EQ(report.frameworks[1].framework, Framework::Hipaa);
    EXPECT_EQ(report.frameworks[1].met, 1U);
    EXPECT_EQ(report.frameworks[1].failed, 1U);

    // An empty catalogue still writes every field, with zero counts, score 0 and empty arrays.
    EXPECT_EQ(write_compliance_report(grade_evidence({}, {})),
              R"({"evidence_detected":[],"controls_total":0,"controls_met":0,"controls_partial":0,)"
              R"("controls_failed":0,"score":0,"frameworks":[],"controls":[]})");
}

// The output has no whitespace. The newline in the id is escaped as \n and quotes are
// backslash-escaped, while the em dash is written raw.
TEST(Grader, ReportTextIsCompactWithRawNonAscii) {
    const ControlCatalogue catalogue = {make_control("C\n1", Framework::EuAiAct, {K::SignedReceipt}, {})};
    EXPECT_EQ(write_compliance_report(grade_evidence(catalogue, {})),
              "{\"evidence_detected\":[],\"controls_total\":1,\"controls_met\":0,\"controls_partial\":0,"
              "\"controls_failed\":1,\"score\":0,\"frameworks\":[{\"framework\":\"eu_ai_act\",\"total\":1,\"met\":0,"
              "\"partial\":0,\"failed\":1,\"score\":0}],\"controls\":[{\"control_id\":\"C\\n1\",\"framework\":"
              "\"eu_ai_act\",\"title\":\"title \u2014 \\\"q\\\"\",\"status\":\"failed\",\"evidence_generated\":[],"
              "\"evidence_missing\":[\"signed_receipt\"],\"manual_attestation\":\"attest\"}]}");
}

}  // namespace

namespace {

// Decides verification by `alg` alone: "valid-l1" verifies at L1, and any other value counts as
// unverified.
std::optional<records::TrustLevel> trust_by_alg(const records::ActionReceipt& receipt) {
    if (receipt.alg == "valid-l1") return records::TrustLevel::L1;
    return std::nullopt;
}

// One JSONL receipt line carrying the full fixture and no signatures.
std::string receipt_line(const std::string& alg) {
    return R"({"alg":")" + alg + R"(","content":)" + content_fixtures::kFull + R"(,"signatures":[]})";
}

// A forged line yields the same report as empty input, so unverified receipts add nothing. Blank
// lines and a CRLF ending are accepted, and the first flag adds AuditChain. `controls_total` of 20
// shows the built-in catalogue is used.
TEST(ComplianceReport, OnlyReceiptsThatVerifyCountAndBadLinesAreNumbered) {
    const std::string empty = build_compliance_report("", {}, trust_by_alg).value();
    EXPECT_EQ(build_compliance_report(receipt_line("forged") + "\n", {}, trust_by_alg).value(), empty);

    auto graded = build_compliance_report("\n" + receipt_line("valid-l1") + "\r\n", {true, false, false}, trust_by_alg);
    ASSERT_TRUE(graded.has_value()) << graded.error().message;
    EXPECT_TRUE(graded->starts_with(R"({"evidence_detected":["signed_receipt","approver_cosign","policy_gate",)"
                                    R"("pre_sign_redaction","tofu_pin","tsa_anchor","audit_chain",)"
                                    R"("content_guardrail"],"controls_total":20,)"))
        << *graded;

    auto bad = build_compliance_report(receipt_line("valid-l1") + "\n \n{}\n", {}, trust_by_alg);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, ComplianceFailure::Kind::Input);
    EXPECT_EQ(bad.error().message, "receipts_jsonl line 3: missing field `alg` at line 1 column 2");
}

}  // namespace
