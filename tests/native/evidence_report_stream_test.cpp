// The compliance report graded receipt by receipt against the same report from every
// receipt read first and graded together: the same text and the same failure, on normal,
// damaged and edge inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_fixtures.hpp"
#include "evidence/compliance_grader.hpp"
#include "evidence/compliance_report.hpp"
#include "evidence/receipt_lines.hpp"

namespace {

using namespace ozra;
using namespace ozra::evidence;

// Trust is decided from the `alg` field alone: "valid-l1" gives L1, "valid-l0" gives L0, and any
// other value, such as "forged", gives no trust level.
std::optional<records::TrustLevel> trust_by_alg(const records::ActionReceipt& receipt) {
    if (receipt.alg == "valid-l1") return records::TrustLevel::L1;
    if (receipt.alg == "valid-l0") return records::TrustLevel::L0;
    return std::nullopt;
}

// One receipt line with an empty signature list and no line feed, so each case picks its own
// separators (LF, CRLF, none) between lines.
std::string line(const std::string& alg, const std::string& content) {
    return R"({"alg":")" + alg + R"(","content":)" + content + R"(,"signatures":[]})";
}

// Every receipt read, then all graded at once.
std::expected<std::string, std::string> graded_together(std::string_view text, const GradeFlags& flags) {
    auto receipts = read_receipt_lines(text);
    // A read failure becomes "receipts_jsonl line N: message", and the report built receipt by
    // receipt must give these exact words.
    if (!receipts)
        return std::unexpected("receipts_jsonl line " + std::to_string(receipts.error().line) + ": " +
                               receipts.error().message);
    // The catalogue is taken with `value()`, so this helper assumes the built-in catalogue always
    // loads.
    return write_compliance_report(grade_receipts(load_builtin_control_catalogue().value(), *receipts, flags,
                                                  trust_by_alg));
}

TEST(ComplianceReportStream, AgreesWithGradingEveryReceiptTogether) {
    const std::string full_l0 = line("valid-l0", content_fixtures::kFull);
    const std::string full_l1 = line("valid-l1", content_fixtures::kFull);
    const std::string minimal_l0 = line("valid-l0", content_fixtures::kMinimal);
    const std::string forged = line("forged", content_fixtures::kFull);
    // Cases include empty text, blank-only text, CRLF, missing final line feed, a bad `{}` or
    // `[1,2]` line mid-file, a line cut at byte 40, a doubled carriage return, a leading VT and
    // two receipts on one line.
    const std::vector<std::string> texts = {
        "",
        "\n \r\n\xC2\xA0\n\xE3\x80\x80",
        minimal_l0,
        minimal_l0 + "\n" + forged + "\n",
        forged + "\r\n" + minimal_l0 + "\r\n" + full_l0,
        "\n\n" + full_l1 + "\n\n",
        minimal_l0 + "\n" + full_l1 + "\n" + forged,
        minimal_l0 + "\n{}\n" + full_l1 + "\n",
        minimal_l0 + "\n \n" + full_l1 + "\n[1,2]\n{}\n",
        forged + "\n" + minimal_l0 + "\n" + full_l1.substr(0, 40),
        full_l1 + "\r\r\n",
        "\v" + minimal_l0,
        minimal_l0 + minimal_l0 + "\n",
    };
    for (const std::string& text : texts) {
        // Each text is graded under the default flags and two set ones, so the stream and the
        // batch must agree for every flag combination tried.
        for (const GradeFlags flags : {GradeFlags{}, GradeFlags{true, false, true}, GradeFlags{true, true, true}}) {
            const auto expected = graded_together(text, flags);
            const auto report = build_compliance_report(text, flags, trust_by_alg);
            // On success the report text must match byte for byte; on failure the stream must call
            // it an Input failure with the same message.
            if (expected) {
                ASSERT_TRUE(report.has_value()) << text << "\n" << report.error().message;
                EXPECT_EQ(*report, *expected) << text;
            } else {
                ASSERT_FALSE(report.has_value()) << text;
                EXPECT_EQ(report.error().kind, ComplianceFailure::Kind::Input);
                EXPECT_EQ(report.error().message, expected.error()) << text;
            }
        }
    }
}

}  // namespace
